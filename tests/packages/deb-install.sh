#!/usr/bin/env bash
# Unpacks the Debian package into a scratch root and checks what a user
# gets: the package's name, version and fields, the files in their places,
# and the installed program answering on its command line.
# Usage: deb-install.sh PACKAGE VERSION
set -uo pipefail
deb="$1"
version="$2"
failures=0
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

architecture="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "pelikord_${version}_${architecture}.deb" ] \
    || fail "package file is named $(basename "$deb"), not pelikord_${version}_${architecture}.deb"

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
Depends|*libc6*
FIELDS

dpkg -x "$deb" "$root" || { fail "dpkg -x failed"; exit 1; }
program="$root/usr/bin/pelikord"
[ -x "$program" ] || fail "usr/bin/pelikord is not executable"
cmp -s "$root/usr/share/doc/pelikord/README.md" "$(dirname "$0")/../../README.md" \
    || fail "usr/share/doc/pelikord/README.md is not the README"
files="$(cd "$root" && find . -type f | sort)"
expected_files="$(printf '%s\n' ./usr/bin/pelikord ./usr/share/doc/pelikord/README.md ./usr/share/man/man1/pelikord.1)"
[ "$files" = "$expected_files" ] || fail "the package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected_files"

# The installed program, run where it has nothing to write: neither help nor
# a bad word may create the output file.
# arguments | exit status | first line of standard output | standard error
cases=(
    "/?|10|Upotreba:|"
    "-h|10|Upotreba:|"
    "/s /?|10||"
    "BAUD=100|101||#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\""
    "/s BAUD=100|101||"
)
work="$root/cwd"
mkdir "$work"
for case in "${cases[@]}"; do
    IFS='|' read -r arguments expected_status expected_first expected_error <<<"$case"
    # shellcheck disable=SC2086 # the words are meant to be split, not globbed
    (set -f; cd "$work" && exec "$program" $arguments >"$root/out" 2>"$root/err")
    status=$?
    first="$(head -n 1 "$root/out")"
    error="$(cat "$root/err")"
    [ "$status" -eq "$expected_status" ] || fail "pelikord $arguments: exit status $status, expected $expected_status"
    [ "$first" = "$expected_first" ] || fail "pelikord $arguments: stdout begins \"$first\", expected \"$expected_first\""
    [ "$error" = "$expected_error" ] || fail "pelikord $arguments: stderr \"$error\", expected \"$expected_error\""
    if [ "$expected_first" = "Upotreba:" ]; then
        [ "$(tail -n 1 "$root/out")" = "/?                                                                   Ispisuje HELP" ] \
            || fail "pelikord $arguments: the help does not end with its /? line"
        if grep -qF "$version" "$root/out"; then fail "pelikord $arguments: the help shows the version"; fi
    fi
    [ -z "$(ls -A "$work")" ] || fail "pelikord $arguments left $(ls -A "$work") behind"
done

[ $failures -eq 0 ] && echo "Debian package: $(basename "$deb") installs and runs"
[ $failures -eq 0 ]
