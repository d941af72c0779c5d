#!/usr/bin/env bash
# Checks the tarball of statically linked programs as a user of any Linux
# gets it: its name and contents, and the programs running in a root that
# holds nothing but the unpacked tarball, /dev, /proc and an empty /tmp, so
# that no library of this machine can help them. Needs root to change the root.
# A tarball for another processor names the board's `uname -m`; its programs
# are built for the Debian architecture ARCHITECTURE and run under EMULATOR
# (qemu-user) instead, outside a bare root: the emulator is no part of one.
# Usage: tarball.sh TARBALL VERSION [MACHINE ARCHITECTURE EMULATOR...]
set -uo pipefail
tarball="$1"
version="$2"
machine="${3:-$(uname -m)}"
architecture="${4:-$(dpkg --print-architecture)}"
emulator=("${@:5}")
failures=0
source "$(dirname "$0")/installed.sh"

top="pelikord-$version-linux-$machine"
[ "$(basename "$tarball")" = "$top.tar.gz" ] || fail "tarball is named $(basename "$tarball"), not $top.tar.gz"
listing="$(tar tzf "$tarball" | grep -v '/$' | sort)"
[ "$listing" = "$(expected_native_files "$top")" ] \
    || fail "the tarball holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$(expected_native_files "$top")"
tar xzOf "$tarball" "$top/share/doc/pelikord/LICENSE" 2>/dev/null | cmp -s - "$(dirname "$0")/../../LICENSE" \
    || fail "the tarball's share/doc/pelikord/LICENSE is not LICENSE"
tar xzOf "$tarball" "$top/share/bash-completion/completions/pelikord" 2>/dev/null |
    cmp -s - "$(dirname "$0")/../../packaging/completion/pelikord.sh" \
    || fail "the tarball's share/bash-completion/completions/pelikord is not the bash completion"

if [ ${#emulator[@]} -ne 0 ]; then
    unpacked="$(mktemp -d)" wrappers=""
    trap 'rm -rf "$unpacked" "$wrappers"' EXIT
    tar xzf "$tarball" -C "$unpacked" || { fail "tar could not unpack it"; exit 1; }
    bin="$unpacked/$top/bin"
    for program in pelikord pelikord-devsim; do check_built_for "$architecture" static "$bin/$program"; done
    mkdir "$unpacked/work"
    check_program_answers "$version" "$unpacked/work" "${emulator[@]}" "$bin/pelikord"
    wrappers="$(emulated_programs "$bin" "${emulator[@]}")"
    check_simulator_example "$wrappers" "$unpacked/$top/share/doc/pelikord/README.md"
    echo "tarball: the run in a bare root is skipped for $machine: ${emulator[*]} is no part of one"
    [ $failures -eq 0 ] && echo "tarball: $(basename "$tarball") unpacks and runs under ${emulator[*]}"
    [ $failures -eq 0 ]
    exit
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "tarball: the run in a bare root is skipped: changing the root needs root"
    [ $failures -eq 0 ]
    exit
fi

root="$(mktemp -d)"
mounted=()
# Unmounts before anything is deleted, and deletes nothing that is still mounted.
cleanup() {
    local index
    for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do umount "${mounted[index]}" 2>/dev/null || umount -l "${mounted[index]}"; done
    if findmnt -rn -o TARGET | grep -q "^$root"; then echo "tarball: $root is still mounted; left in place"; else rm -rf "$root"; fi
}
trap cleanup EXIT
tar xzf "$tarball" -C "$root" || { fail "tar could not unpack it"; exit 1; }
mkdir "$root/dev" "$root/proc" "$root/tmp" "$root/work"
mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")
[ ${#mounted[@]} -eq 3 ] || { fail "the bare root could not be set up"; exit 1; }

bin="/$top/bin"
check_program_answers "$version" "$root/work" unshare --root="$root" --wd=/work "$bin/pelikord"

# A capture against the shipped simulator, both inside the bare root.
unshare --root="$root" "$bin/pelikord-devsim" --once --reply 41540D0A=4F4B0D0A --log >"$root/tmp/device" 2>&1 &
device=$!
for _ in $(seq 100); do [ -s "$root/tmp/device" ] && break; sleep 0.05; done
port="$(head -n 1 "$root/tmp/device")"
status=0
unshare --root="$root" "$bin/pelikord" "PORT=$port" SEND=41540D0A END=4F4B0D0A RUNTIME=3000 IDLETIME=3000 FILE=/tmp/REPLY.TXT \
    || status=$?
kill "$device" 2>/dev/null
wait "$device" 2>/dev/null
[ "$status" -eq 2 ] || fail "a capture in the bare root ended with $status, not 2: $(cat "$root/tmp/device")"
printf 'OK\r\n' | cmp -s - "$root/tmp/REPLY.TXT" || fail "the capture in the bare root did not keep OK CR LF"

[ $failures -eq 0 ] && echo "tarball: $(basename "$tarball") runs in a root of its own"
[ $failures -eq 0 ]
