#!/usr/bin/env bash
# Lists and unpacks the RPM as rpm and rpm2cpio see it and checks what a
# user gets: its name and fields (licence, changelog), the files in their
# places, and the unpacked programs running; and that rpmlint, set up for
# the distributions the RPM is for (packaging/rpmlint.toml), finds neither
# error nor warning.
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
# The programs load the C library alone.
requires="$(rpm -qp --requires "$rpm" | grep -v -e '^rpmlib(' -e '^rtld(' -e '^libc\.so\.6' -e '^ld-linux' || true)"
[ -z "$requires" ] || fail "the programs require more than the C library:"$'\n'"$requires"
[ "$(rpm -qp --queryformat '%{LICENSE}' "$rpm")" = MIT ] || fail "the licence is $(rpm -qp --queryformat '%{LICENSE}' "$rpm"), not MIT"
rpm -qp --changelog "$rpm" | head -n 1 | grep -q "> - $version-1\$" \
    || fail "the changelog's latest entry is not for $version-1: $(rpm -qp --changelog "$rpm" | head -n 1)"

(cd "$root" && rpm2cpio "$rpm" | cpio -idm --quiet) || { fail "rpm2cpio failed"; exit 1; }
for program in pelikord pelikord-devsim; do check_glibc_needed "$root/usr/bin/$program"; done
mkdir "$root/cwd"
check_program_answers "$version" "$root/cwd" "$root/usr/bin/pelikord"
check_simulator_example "$root/usr/bin" "$root/usr/share/doc/pelikord/README.md"
cmp -s "$root/usr/share/doc/pelikord/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "usr/share/doc/pelikord/LICENSE is not LICENSE"
cmp -s "$root/usr/share/bash-completion/completions/pelikord" "$(dirname "$0")/../../packaging/completion/pelikord.sh" \
    || fail "usr/share/bash-completion/completions/pelikord is not the bash completion"

# rpmlint's exit status tells errors only; its summary counts warnings too.
rpmlint -c "$(dirname "$0")/../../packaging/rpmlint.toml" "$rpm" >"$root/rpmlint.log" 2>&1
grep -q ' 0 errors, 0 warnings' "$root/rpmlint.log" || fail "rpmlint finds errors or warnings:"$'\n'"$(cat "$root/rpmlint.log")"

[ $failures -eq 0 ] && echo "RPM: $(basename "$rpm") lists, unpacks and runs; rpmlint:$(grep -o ' [0-9]* errors, [0-9]* warnings' "$root/rpmlint.log")"
[ $failures -eq 0 ]
