#!/usr/bin/env bash
# Checks a Windows installer as an administrator meets it: the tables that
# make it install per machine into Program Files\Pelikord, put that folder on
# the system PATH and replace an older version, as msiinfo reads them back;
# then, under Wine, a silent install over an older version, the program found
# through PATH from another folder, and a silent uninstall that leaves
# neither the folder, nor the PATH entry, nor the product behind.
# Wine's prefix is 64-bit, as most Windows machines are: the 32-bit
# installer goes into Program Files (x86) there, and its program runs only
# where Wine runs 32-bit programs (otherwise that step is skipped, saying why).
# Usage: msi.sh MSI VERSION x64|x86
set -uo pipefail
msi="$(realpath "$1")"
version="$2"
architecture="$3"
failures=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$(basename "$msi")" = "pelikord-$version-windows-$architecture.msi" ] \
    || fail "installer is named $(basename "$msi"), not pelikord-$version-windows-$architecture.msi"

# architecture | Summary's template | Program Files | its folder in a 64-bit Wine | component attributes | bits
case "$architecture" in
x64) template="x64;1033" program_files=ProgramFiles64Folder folder="Program Files" attributes=256 bits=64 ;;
x86) template="Intel;1033" program_files=ProgramFilesFolder folder="Program Files (x86)" attributes=0 bits=32 ;;
*) echo "FAILED: no architecture $architecture"; exit 1 ;;
esac
upgrade_code="$(sed -n "s/^set(PELIKORD_MSI_$architecture \([0-9A-F-]*\) .*/\1/p" "$(dirname "$0")/../../packaging/windows.cmake")"
[ -n "$upgrade_code" ] || { echo "FAILED: no upgrade code for $architecture in packaging/windows.cmake"; exit 1; }

# --- The tables, as msiinfo exports them (tab-separated, CR LF).
table() { msiinfo export "$msi" "$1" 2>/dev/null | tr -d '\r'; }
msiinfo suminfo "$msi" 2>/dev/null | grep -qxF "Template: $template" \
    || fail "the Summary's template is not $template: $(msiinfo suminfo "$msi" 2>&1 | grep Template)"
# table | row (fields joined by |)
while IFS='|' read -r name row; do
    table "$name" | tr '\t' '|' | grep -qxF "$row" || fail "table $name has no row $row:"$'\n'"$(table "$name")"
done <<ROWS
Property|ALLUSERS|1
Property|ProductVersion|$version
Property|UpgradeCode|{$upgrade_code}
Property|Manufacturer|The Pelikord developers
Directory|INSTALLDIR|$program_files|Pelikord
Environment|PathEntry|=-*PATH|[~];[INSTALLDIR]|Program
Upgrade|{$upgrade_code}||$version||1||WIX_UPGRADE_DETECTED
InstallExecuteSequence|FindRelatedProducts||25
InstallExecuteSequence|RemoveExistingProducts||1401
InstallExecuteSequence|RemoveEnvironmentStrings||3300
InstallExecuteSequence|WriteEnvironmentStrings||5200
ROWS
table Component | awk -F '\t' -v attributes="$attributes" \
    '$1 == "Program" && $3 == "INSTALLDIR" && $4 == attributes && $6 == "PelikordExe" { found = 1 } END { exit !found }' \
    || fail "table Component has no component Program in INSTALLDIR with attributes $attributes:"$'\n'"$(table Component)"
for file in PelikordExe:pelikord.exe LicenseTxt:LICENSE.txt ReadmeTxt:README.txt; do
    table File | grep -q "^${file%%:*}"$'\t'"Program"$'\t'"${file#*:}"$'\t' || fail "the installer does not carry ${file#*:}"
done

# --- Under Wine.
wine_env="$(cd "$(dirname "$0")/../wine" && pwd)/wine-env"
prefix="$work/wineprefix"
"$wine_env" prepare "$prefix" 64 >/dev/null || { fail "no Wine prefix"; exit 1; }
wine64() { "$wine_env" run "$prefix" 64 wine "$@" >"$work/wine.log" 2>&1; }
# The system PATH's entries, one a line, as Wine's registry holds them once
# its server has written them out.
path_entries() {
    "$wine_env" stop "$prefix"
    sed -n 's/^"PATH"=str(2):"\(.*\)"$/\1/p' "$prefix/system.reg" | sed 's/\\\\/\\/g' | tr ';' '\n' | grep -v '^$'
}
installed_to="$prefix/drive_c/$folder/Pelikord"
entry="C:\\$folder\\Pelikord\\"
path_before="$(path_entries)"

# An older version of this installer: the same but for its version, its
# product code and its package code.
new_guid() { echo "{$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)}"; }
older="$work/older.msi"
cp "$msi" "$older"
older_product="$(new_guid)"
# msibuild takes the summary's fields alone.
if ! { msibuild "$older" -s "Pelikord" "The Pelikord developers" "$template" "$(new_guid)" &&
    msibuild "$older" -q "UPDATE Property SET Value = '0.9.0' WHERE Property = 'ProductVersion'" \
        -q "UPDATE Property SET Value = '$older_product' WHERE Property = 'ProductCode'"; }; then
    fail "msibuild could not make an older version"
fi
product="$(table Property | awk -F '\t' '$1 == "ProductCode" { print $2 }')"
# Whether the product with code $1 is registered as installed.
registered() { "$wine_env" stop "$prefix"; grep -qiF "$1" "$prefix/system.reg"; }

wine64 msiexec /i "$older" /qn || fail "msiexec /i of version 0.9.0 failed: $(cat "$work/wine.log")"
registered "$older_product" || fail "version 0.9.0 is not registered after its install"

wine64 msiexec /i "$msi" /qn || fail "msiexec /i $(basename "$msi") /qn failed: $(cat "$work/wine.log")"
for file in pelikord.exe LICENSE.txt README.txt; do
    [ -s "$installed_to/$file" ] || fail "no $folder\\Pelikord\\$file after the install"
done
registered "$product" || fail "$version is not registered after its install"
if registered "$older_product"; then fail "version 0.9.0 is still registered: the newer one did not replace it"; fi
[ "$(path_entries | grep -cxF "$entry")" -eq 1 ] \
    || fail "the system PATH does not hold $entry once:"$'\n'"$(path_entries)"

# Started as a batch file starts it (README.md), from a folder of its own:
# found through PATH. Prints its exit status; 77 where it cannot run here.
mkdir "$work/elsewhere"
start_through_path() {
    (cd "$work/elsewhere" && exec "$wine_env" run "$prefix" "$bits" wine cmd /c start "" /wait pelikord.exe /s /?) \
        >"$work/run.log" 2>&1
    echo $?
}
status="$(start_through_path)"
if [ "$status" -eq 77 ]; then
    skipped="$(cat "$work/run.log")"
else
    [ "$status" -eq 10 ] || fail "pelikord.exe /s /? through PATH: exit status $status, expected 10"$'\n'"$(cat "$work/run.log")"
fi
[ -z "$(ls -A "$work/elsewhere")" ] || fail "pelikord.exe /s /? left $(ls -A "$work/elsewhere") behind"

wine64 msiexec /x "$msi" /qn || fail "msiexec /x $(basename "$msi") /qn failed: $(cat "$work/wine.log")"
[ ! -e "$installed_to" ] || fail "$folder\\Pelikord is left after the uninstall: $(ls -A "$installed_to")"
if registered "$product"; then fail "$version is still registered after the uninstall"; fi
[ -n "${skipped:-}" ] || [ "$(start_through_path)" -ne 10 ] || fail "pelikord.exe is still found through PATH after the uninstall"
# Wine leaves the separator of the removed entry behind; the entries count.
[ "$(path_entries)" = "$path_before" ] \
    || fail "the system PATH is not as before the install:"$'\n'"$(path_entries)"$'\n'"instead of"$'\n'"$path_before"
"$wine_env" stop "$prefix"

[ -z "${skipped:-}" ] || echo "$skipped"
[ $failures -eq 0 ] && echo "MSI: $(basename "$msi") reads back its tables; under Wine it replaces an older version," \
    "puts $entry on the system PATH${skipped:+ (the run through it skipped)} and uninstalls cleanly"
[ $failures -eq 0 ]
