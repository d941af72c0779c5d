#!/usr/bin/env bash
# Lists and unpacks the RPM as rpm and rpm2cpio see it and checks what a
# user gets: its name and fields, the files in their places, and the
# unpacked programs running.
# Usage: rpm.sh PACKAGE VERSION
set -uo pipefail
rpm="$1"
version="$2"
failures=0
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
source "$(dirname "$0")/installed.sh"

machine="$(uname -m)"
[ "$(basename "$rpm")" = "pelikord-$version-1.$machine.rpm" ] \
    || fail "package file is named $(basename "$rpm"), not pelikord-$version-1.$machine.rpm"
[ "$(rpm -qp --queryformat '%{NAME} %{VERSION} %{ARCH}' "$rpm")" = "pelikord $version $machine" ] \
    || fail "rpm reads $(rpm -qp --queryformat '%{NAME} %{VERSION} %{ARCH}' "$rpm")"
# The files, and the one folder that is the package's own.
listing="$(rpm -qlp "$rpm" | sort)"
expected="$({ expected_native_files /usr; echo /usr/share/doc/pelikord; } | sort)"
[ "$listing" = "$expected" ] || fail "rpm -qlp lists"$'\n'"$listing"$'\n'"instead of"$'\n'"$expected"
requires="$(rpm -qp --requires "$rpm" | grep -v '^rpmlib(' || true)"
[ -z "$requires" ] || fail "the statically linked programs require"$'\n'"$requires"

(cd "$root" && rpm2cpio "$rpm" | cpio -idm --quiet) || { fail "rpm2cpio failed"; exit 1; }
mkdir "$root/cwd"
check_program_answers "$version" "$root/cwd" "$root/usr/bin/pelikord"
check_simulator_example "$root/usr/bin" "$root/usr/share/doc/pelikord/README.md"

[ $failures -eq 0 ] && echo "RPM: $(basename "$rpm") lists, unpacks and runs"
[ $failures -eq 0 ]
