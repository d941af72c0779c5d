#!/usr/bin/env bash
# Installs the Debian package with apt into Debian 11 as debootstrap makes
# it (build/debian11/system, from scripts/setup packages), the oldest
# release the packages serve, and runs there what an administrator would:
# the installed program's --version, the README's simulator script for a CI
# job against the installed programs (run by Debian 11's loader on its C
# library), then `apt-get remove`. Needs root (chroot), and skips (77)
# without it or the system.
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

# in_debian11 COMMAND...: runs COMMAND in the root (apt and dpkg need
# neither /proc nor devices, and a chroot may not mount them).
in_debian11() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"; }

release="$(in_debian11 cat /etc/debian_version)"
[[ "$release" == 11.* ]] || fail "the root is Debian $release, not 11"
in_debian11 apt-get install -y -qq /tmp/pelikord.deb >"$work/apt.log" 2>&1 ||
    fail "apt-get install of $(basename "$deb") fails in Debian $release:"$'\n'"$(cat "$work/apt.log")"
# The installed programs run on Debian 11's own C library, by its loader,
# with this machine's devices and /proc for the simulator's terminals.
libraries="$root/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu"
mkdir "$work/installed"
cp "$root/usr/bin/pelikord" "$root/usr/bin/pelikord-devsim" "$work/installed/" || fail "the programs are not installed"
loader="$root/lib64/ld-linux-x86-64.so.2"
[ -L "$loader" ] && loader="$root$(readlink "$loader")"  # a link within that system
bin="$(emulated_programs "$work/installed" "$loader" --library-path "$libraries")"
first="$("$bin/pelikord" --version | head -n 1)"
[[ "$first" == "pelikord $version"* ]] || fail "the installed pelikord --version begins \"$first\""
check_simulator_example "$bin" "$readme"
rm -rf "$bin"
in_debian11 apt-get remove -y -qq pelikord >"$work/apt.log" 2>&1 || fail "apt-get remove pelikord fails: $(cat "$work/apt.log")"
[ ! -e "$root/usr/bin/pelikord" ] || fail "/usr/bin/pelikord is left after apt-get remove"

[ $failures -eq 0 ] && echo "Debian $release: apt installs $(basename "$deb"), its programs pass the README's" \
    "simulator script on its C library, apt removes it"
[ $failures -eq 0 ]
