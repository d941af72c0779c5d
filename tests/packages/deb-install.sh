#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks what a user
# gets: the package's name, version and fields, the files in their places,
# the installed program answering on its command line, and the installed
# simulator playing the devices of the README's example for it.
# A package for another processor names its Debian architecture, and its
# programs are run under EMULATOR (qemu-user).
# Usage: deb-install.sh PACKAGE VERSION [ARCHITECTURE EMULATOR...]
set -uo pipefail
deb="$1"
version="$2"
architecture="${3:-$(dpkg --print-architecture)}"
emulator=("${@:4}")
failures=0
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
source "$(dirname "$0")/installed.sh"

[ "$(basename "$deb")" = "pelikord_${version}_${architecture}.deb" ] \
    || fail "package file is named $(basename "$deb"), not pelikord_${version}_${architecture}.deb"

# The programs are linked statically: the package depends on nothing.
while IFS='|' read -r field expected; do
    actual="$(dpkg-deb -f "$deb" "$field")"
    # shellcheck disable=SC2053 # the expected value is a pattern
    [[ "$actual" == $expected ]] || fail "control field $field is \"$actual\", expected \"$expected\""
done <<FIELDS
Package|pelikord
Version|$version
Architecture|$architecture
Maintainer|The Pelikord developers
Section|utils
Depends|
FIELDS

dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
cmp -s "$root/usr/share/doc/pelikord/README.md" "$(dirname "$0")/../../README.md" \
    || fail "usr/share/doc/pelikord/README.md is not the README"
files="$(cd "$root" && find . -type f | sort)"
[ "$files" = "$(expected_native_files ./usr)" ] \
    || fail "the package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$(expected_native_files ./usr)"

for program in pelikord pelikord-devsim; do check_built_for "$architecture" "$root/usr/bin/$program"; done

mkdir "$root/cwd"
check_program_answers "$version" "$root/cwd" "${emulator[@]}" "$root/usr/bin/pelikord"
bin="$root/usr/bin"
[ ${#emulator[@]} -eq 0 ] || bin="$(emulated_programs "$bin" "${emulator[@]}")"
check_simulator_example "$bin" "$root/usr/share/doc/pelikord/README.md"
[ ${#emulator[@]} -eq 0 ] || rm -rf "$bin"

[ $failures -eq 0 ] && echo "Debian package: $(basename "$deb") installs and runs${emulator:+ (under ${emulator[*]})}"
[ $failures -eq 0 ]
