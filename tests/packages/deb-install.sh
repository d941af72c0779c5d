#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks what a user
# gets: the package's name, version and fields, the files in their places
# (the licence as Debian's copyright file, the changelog, the manual pages
# compressed as Debian's policy asks), the installed program answering on
# its command line, and the installed simulator playing the devices of the
# README's example for it; and that lintian finds neither error nor warning.
# A package for another processor names its Debian architecture, and its
# programs are run by the command EMULATOR (qemu-user, with that
# processor's dynamic loader).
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

# The programs load the C library alone: the package depends on it.
while IFS='|' read -r field expected; do
    actual="$(dpkg-deb -f "$deb" "$field")"
    # shellcheck disable=SC2053 # the expected value is a pattern
    [[ "$actual" == $expected ]] || fail "control field $field is \"$actual\", expected \"$expected\""
done <<FIELDS
Package|pelikord
Version|$version
Architecture|$architecture
Maintainer|The Pelikord developers <*@*>
Section|utils
Depends|libc6 (>= 2.*)
FIELDS

dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
cmp -s "$root/usr/share/doc/pelikord/README.md" "$(dirname "$0")/../../README.md" \
    || fail "usr/share/doc/pelikord/README.md is not the README"
cmp -s "$root/usr/share/bash-completion/completions/pelikord" "$(dirname "$0")/../../packaging/completion/pelikord.sh" \
    || fail "usr/share/bash-completion/completions/pelikord is not the bash completion"
files="$(cd "$root" && find . -type f | sort)"
[ "$files" = "$(expected_native_files ./usr debian)" ] \
    || fail "the package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$(expected_native_files ./usr debian)"

for program in pelikord pelikord-devsim; do check_built_for "$architecture" libc "$root/usr/bin/$program"; done

# The copyright file: Debian's machine-readable format, MIT, and LICENSE's
# copyright line and text (a field's continuation lines are indented by a
# space, an empty line is " .").
copyright="$root/usr/share/doc/pelikord/copyright"
licence_file="$(dirname "$0")/../../LICENSE"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in Debian's machine-readable format: $(head -n 1 "$copyright")"
grep -qxF "Copyright: $(grep -m 1 '^Copyright ' "$licence_file")" "$copyright" \
    || fail "the copyright file does not carry LICENSE's copyright line"
text="$(awk '/^License: MIT$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' "$copyright" |
    sed 's/^ \.$//; s/^ //')"
[ "$text" = "$(sed '1,/^Copyright /d' "$licence_file" | sed '1{/^$/d}')" ] \
    || fail "the copyright file's licence text is not LICENSE's:"$'\n'"$text"

# gzip -9n: the header names no file and no time (flags bit 3 and bytes 4 to
# 7 zero) and says "best compression" (2 in byte 8).
for file in share/doc/pelikord/changelog.gz share/man/man1/pelikord.1.gz share/man/man1/pelikord-devsim.1.gz; do
    read -r flags t1 t2 t3 t4 extra <<<"$(od -A n -t u1 -j 3 -N 6 "$root/usr/$file")"
    if ! { [ $((flags & 8)) -eq 0 ] && [ "$t1$t2$t3$t4" = 0000 ] && [ "$extra" -eq 2 ] && gzip -t "$root/usr/$file"; }; then
        fail "$file is not compressed with gzip -9n"
    fi
done
changelog_version="$(dpkg-parsechangelog -l "$root/usr/share/doc/pelikord/changelog.gz" -S Version 2>&1)"
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is for \"$changelog_version\", not $version"

if ! lintian --fail-on error,warning --display-info "$deb" >"$root/lintian.log" 2>&1; then
    fail "lintian finds errors or warnings:"$'\n'"$(cat "$root/lintian.log")"
fi

mkdir "$root/cwd"
check_program_answers "$version" "$root/cwd" "${emulator[@]}" "$root/usr/bin/pelikord"
bin="$root/usr/bin"
[ ${#emulator[@]} -eq 0 ] || bin="$(emulated_programs "$bin" "${emulator[@]}")"
check_simulator_example "$bin" "$root/usr/share/doc/pelikord/README.md"
[ ${#emulator[@]} -eq 0 ] || rm -rf "$bin"

[ $failures -eq 0 ] && echo "Debian package: $(basename "$deb") installs and runs${emulator:+ (under ${emulator[*]})}; lintian:" \
    "$(grep -c '^[EW]:' "$root/lintian.log") errors or warnings, $(grep -c '^I:' "$root/lintian.log") notes"
[ $failures -eq 0 ]
