#!/usr/bin/env bash
# Unpacks the Windows zip and checks what a user gets: exactly the two
# programs, the text and the licence, each program built for its Windows and
# carrying its file properties and manifest, and both answering on their
# command line under Wine.
# Usage: windows-zip.sh ZIP VERSION
set -uo pipefail
zip="$1"
version="$2"
failures=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

top="pelikord-$version-windows"
[ "$(basename "$zip")" = "$top.zip" ] || fail "zip is named $(basename "$zip"), not $top.zip"

expected_listing="$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/x64/pelikord.exe" "$top/x86/pelikord.exe")"
listing="$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
[ "$listing" = "$expected_listing" ] || fail "the zip holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$expected_listing"
unzip -q "$zip" -d "$work" || { fail "unzip failed"; exit 1; }

# Little-endian unsigned number of $3 bytes at offset $2 of file $1.
number_at() { od -A n -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

# PE header: the machine it runs on, and the subsystem (2: a GUI program,
# which opens no console).
# folder | machine | subsystem
while IFS='|' read -r folder machine subsystem; do
    exe="$work/$top/$folder/pelikord.exe"
    [ -f "$exe" ] || continue
    pe="$(number_at "$exe" 60 4)"
    if ! { [ "$(head -c 2 "$exe")" = "MZ" ] && [ "$(number_at "$exe" "$pe" 4)" = "17744" ]; }; then
        fail "$folder/pelikord.exe is not a Windows program"
        continue
    fi
    [ "$(number_at "$exe" $((pe + 4)) 2)" = "$machine" ] || fail "$folder/pelikord.exe is built for machine $(number_at "$exe" $((pe + 4)) 2), not $machine"
    [ "$(number_at "$exe" $((pe + 24 + 68)) 2)" = "$subsystem" ] || fail "$folder/pelikord.exe is not a GUI-subsystem program"
    # What a stripped program still has to carry: its file properties and manifest.
    "$(dirname "$0")/../wine/check-resources" "$exe" "$version" >"$work/resources.log" \
        || fail "$folder/pelikord.exe lacks its resources:"$'\n'"$(grep FAIL "$work/resources.log")"
done <<PROGRAMS
x64|34404|2
x86|332|2
PROGRAMS

licence="$work/$top/LICENSE.txt"
if [ -f "$licence" ]; then
    # LICENSE, with the CR LF line ends that Notepad wants.
    tr -d '\r' <"$licence" | cmp -s - "$(dirname "$0")/../../LICENSE" || fail "LICENSE.txt is not LICENSE"
    [ "$(grep -c $'\r$' "$licence")" -eq "$(wc -l <"$licence")" ] || fail "LICENSE.txt has lines without CR LF"
fi

readme="$work/$top/README.txt"
if [ -f "$readme" ]; then
    [ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || fail "README.txt has lines without CR LF"
    grep -q "^Pelikord $version for Windows"$'\r$' "$readme" || fail "README.txt does not start with \"Pelikord $version for Windows\""
    for named in 'x64\pelikord.exe' 'x86\pelikord.exe' 'start "" /wait' '%ERRORLEVEL%'; do
        grep -qF "$named" "$readme" || fail "README.txt does not mention $named"
    done
fi

wine_env="$(cd "$(dirname "$0")/../wine" && pwd)/wine-env"
prefix="$work/wineprefix"
"$wine_env" prepare "$prefix" 64 >/dev/null || fail "no Wine prefix"
# Without a display a message box cannot appear, so the program goes on to
# its exit status at once; the status is what a batch file sees.
# arguments | exit status
cases=(
    "/?|10"
    "/s /?|10"
    "/s BAUD=100|101"
)
skipped=""
# folder | bits
while IFS='|' read -r folder bits; do
    exe="$work/$top/$folder/pelikord.exe"
    [ -f "$exe" ] || continue
    run="$work/run-$folder"
    mkdir "$run"
    for case in "${cases[@]}"; do
        IFS='|' read -r arguments expected_status <<<"$case"
        # shellcheck disable=SC2086 # the words are meant to be split, not globbed
        (set -f; cd "$run" && exec "$wine_env" run "$prefix" "$bits" timeout 120 wine "$exe" $arguments) \
            >"$work/wine.log" 2>&1
        status=$?
        if [ "$status" -eq 77 ]; then
            skipped+="$(cat "$work/wine.log")"$'\n'
            break
        fi
        [ "$status" -eq "$expected_status" ] \
            || fail "wine $folder/pelikord.exe $arguments: exit status $status, expected $expected_status"$'\n'"$(tail -n 5 "$work/wine.log")"
    done
    [ -z "$(ls -A "$run")" ] || fail "$folder/pelikord.exe left $(ls -A "$run") behind"
done <<PROGRAMS
x64|64
x86|32
PROGRAMS
"$wine_env" stop "$prefix"

printf '%s' "$skipped"
[ $failures -eq 0 ] && echo "Windows zip: $(basename "$zip") holds both programs and the text; they run under Wine${skipped:+ (but see SKIPPED)}"
[ $failures -eq 0 ]
