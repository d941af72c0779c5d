# shellcheck shell=bash
# Checks shared by the package tests: what a user gets once the native
# programs are unpacked somewhere. Sourced; the caller sets `failures` and
# defines nothing else of these names.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$ROOT/scripts/lib/builds.sh"

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The files a native package puts under its prefix, in sorted order: the
# licence as LICENSE, or with "debian" as the Debian package has it (a
# copyright file, a changelog and the lintian overrides).
# Usage: expected_native_files PREFIX [debian]
expected_native_files() {
    local licence=("$1/share/doc/pelikord/LICENSE")
    [ "${2:-}" = debian ] && licence=("$1/share/doc/pelikord/changelog.gz" "$1/share/doc/pelikord/copyright"
        "$1/share/lintian/overrides/pelikord")
    printf '%s\n' "$1/bin/pelikord" "$1/bin/pelikord-devsim" "$1/share/doc/pelikord/README.md" "${licence[@]}" \
        "$1/share/man/man1/pelikord-devsim.1.gz" "$1/share/man/man1/pelikord.1.gz" \
        "$1/share/bash-completion/completions/pelikord" | sort
}

# Checks that the program FILE is built for the Debian architecture
# ARCHITECTURE and linked as LINKING says: "static", or "libc" for loading
# the C library and nothing else (the C++ runtime linked in), as the Debian
# package and the RPM have it.
# Usage: check_built_for ARCHITECTURE LINKING FILE
check_built_for() {
    local description machine needed
    description="$(file -b "$3")"
    machine="$(builds file "arch=$1" | head -n 1)"
    [ -n "$machine" ] || { fail "cmake/builds.tsv has no build of architecture $1"; return; }
    [[ "$description" == *"$machine"* ]] || fail "$(basename "$3") is not a program for $1: $description"
    # The dynamic loader, which can be named as well, is the C library's too.
    needed="$(readelf -d "$3" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')"
    case "$2" in
    static) [[ "$description" == *"statically linked"* ]] || fail "$(basename "$3") is not linked statically: $description" ;;
    libc)
        [ "$needed" = "libc.so.6 " ] || fail "$(basename "$3") loads ${needed:-nothing}instead of libc.so.6 alone"
        check_glibc_needed "$3"
        ;;
    esac
}

# The newest C library the packages' programs may ask for: Debian 11's, the
# oldest release they serve (cmake/debian11.cmake builds them so).
NEWEST_GLIBC=2.31

# Checks that the program FILE asks for no glibc symbol newer than
# NEWEST_GLIBC.
# Usage: check_glibc_needed FILE
check_glibc_needed() {
    local newest
    newest="$(objdump -T "$1" | grep -o 'GLIBC_[0-9.]*' | sed 's/^GLIBC_//' | sort -V | tail -n 1)"
    [ -n "$newest" ] || { fail "$(basename "$1") asks for no glibc symbol at all"; return; }
    [ "$(printf '%s\n' "$newest" "$NEWEST_GLIBC" | sort -V | tail -n 1)" = "$NEWEST_GLIBC" ] ||
        fail "$(basename "$1") needs glibc $newest, newer than Debian 11's $NEWEST_GLIBC:"$'\n'"$(objdump -T "$1" |
            grep -F "GLIBC_$newest")"
}

# Makes a folder of the same names as the programs in BIN, each running its
# program under EMULATOR (qemu-user), and prints its path; the caller
# removes it.
# Usage: emulated_programs BIN EMULATOR...
emulated_programs() {
    local bin="$1" wrappers program
    shift
    wrappers="$(mktemp -d)"
    for program in "$bin"/*; do
        printf '#!/bin/sh\nexec %s %s "$@"\n' "$*" "$program" >"$wrappers/$(basename "$program")"
        chmod 755 "$wrappers/$(basename "$program")"
    done
    echo "$wrappers"
}

# Runs the installed program, by the command in "$@", in the empty folder
# WORK where it has nothing to write: neither help nor a bad word may create
# the output file.
# Usage: check_program_answers VERSION WORK COMMAND...
check_program_answers() {
    local version="$1" work="$2"
    shift 2
    # arguments | exit status | first line of standard output | of standard error
    local cases=(
        "/?|10|Upotreba:|"
        "-h|10|Upotreba:|"
        "/s /?|10||"
        "--help|0|Upotreba:|pelikord: more in the manual page: man pelikord"
        "BAUD=100|101||#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\""
        "/s BAUD=100|101||"
    )
    local case arguments expected_status expected_first expected_error status out err
    out="$(mktemp)" err="$(mktemp)"
    for case in "${cases[@]}"; do
        IFS='|' read -r arguments expected_status expected_first expected_error <<<"$case"
        # shellcheck disable=SC2086 # the words are meant to be split, not globbed
        (set -f; cd "$work" && exec "$@" $arguments >"$out" 2>"$err")
        status=$?
        [ "$status" -eq "$expected_status" ] || fail "pelikord $arguments: exit status $status, expected $expected_status"
        [ "$(head -n 1 "$out")" = "$expected_first" ] \
            || fail "pelikord $arguments: stdout begins \"$(head -n 1 "$out")\", expected \"$expected_first\""
        [ "$(head -n 1 "$err")" = "$expected_error" ] \
            || fail "pelikord $arguments: stderr begins \"$(head -n 1 "$err")\", expected \"$expected_error\""
        if [ "$expected_first" = "Upotreba:" ]; then
            [ "$(tail -n 1 "$out")" = "/?                                                                   Ispisuje HELP" ] \
                || fail "pelikord $arguments: the help does not end with its /? line"
            if grep -qF "$version" "$out"; then fail "pelikord $arguments: the help shows the version"; fi
        fi
        [ -z "$(ls -A "$work")" ] || fail "pelikord $arguments left $(ls -A "$work") behind"
    done
    rm -f "$out" "$err"
}

# Prints README.md's script for trying pelikord on simulated devices, the
# one ready for a CI job; fails when there is none.
# Usage: simulator_example README
simulator_example() {
    local example
    example="$(awk '/<!-- example: devsim-ci -->/ { marked = 1; next }
         marked && /^```sh/ { inside = 1; next }
         inside && /^```/ { exit }
         inside' "$1")"
    [ -n "$example" ] || fail "README.md holds no simulator example"
    printf '%s\n' "$example"
}

# Runs README.md's script for trying pelikord on simulated devices with the
# installed programs from BIN first on the PATH, for at most two minutes:
# its wait for the device has no end of its own.
# Usage: check_simulator_example BIN README
check_simulator_example() {
    local bin="$1" readme="$2" scratch
    scratch="$(mktemp -d)"
    simulator_example "$readme" >"$scratch/example.sh"
    (cd "$scratch" && PATH="$bin:$PATH" timeout 120 sh example.sh) >"$scratch/log" 2>&1 \
        || fail "the README's simulator example fails with the installed programs:"$'\n'"$(cat "$scratch/log")"
    rm -rf "$scratch"
}
