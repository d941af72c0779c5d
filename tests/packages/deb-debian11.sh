#!/usr/bin/env bash
# Installs the Debian package with apt into Debian 11 as debootstrap makes
# it (build/debian11/system, from scripts/setup packages), the oldest
# release the packages serve, and runs there what an administrator would:
# the installed program's --version, the README's simulator script for a CI
# job against the installed programs, then `apt-get remove`. Needs root
# (chroot and mounts), and skips (77) without it or the system.
# Usage: deb-debian11.sh PACKAGE VERSION SYSTEM README
set -uo pipefail
deb="$1"
version="$2"
system="$3"
readme="$4"
failures=0
source "$(dirname "$0")/installed.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: installing into Debian 11 needs root (chroot)"; exit 77; }
[ -x "$system/usr/bin/apt-get" ] || { echo "SKIPPED: no Debian 11 in $system: run scripts/setup packages"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/debian11"
cp -a "$system" "$root"
cp "$deb" "$root/tmp/pelikord.deb"
simulator_example "$readme" >"$root/tmp/example.sh"
mkdir "$root/tmp/ci"

# in_debian11 COMMAND...: runs COMMAND in the root, with /proc and this
# machine's pseudo-terminals (the simulator's devices) mounted for it alone.
in_debian11() {
    # shellcheck disable=SC2016 # the inner shell expands its arguments
    unshare --mount --fork bash -c 'mount -t proc proc "$1/proc" && mount --bind /dev/pts "$1/dev/pts" &&
        root="$1" && shift && exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"' \
        in_debian11 "$root" "$@"
}

release="$(in_debian11 cat /etc/debian_version)"
[[ "$release" == 11.* ]] || fail "the root is Debian $release, not 11"
in_debian11 apt-get install -y -qq /tmp/pelikord.deb >"$work/apt.log" 2>&1 ||
    fail "apt-get install of $(basename "$deb") fails in Debian $release:"$'\n'"$(cat "$work/apt.log")"
first="$(in_debian11 pelikord --version | head -n 1)"
[[ "$first" == "pelikord $version"* ]] || fail "the installed pelikord --version begins \"$first\""
in_debian11 sh -c 'cd /tmp/ci && timeout 120 sh /tmp/example.sh' >"$work/example.log" 2>&1 ||
    fail "the README's simulator script fails in Debian $release:"$'\n'"$(cat "$work/example.log")"
in_debian11 apt-get remove -y -qq pelikord >"$work/apt.log" 2>&1 || fail "apt-get remove pelikord fails: $(cat "$work/apt.log")"
[ ! -e "$root/usr/bin/pelikord" ] || fail "/usr/bin/pelikord is left after apt-get remove"

[ $failures -eq 0 ] && echo "Debian $release: apt installs $(basename "$deb"), its programs pass the README's" \
    "simulator script ($(grep -c '^ok' "$work/example.log") outcomes), apt removes it"
[ $failures -eq 0 ]
