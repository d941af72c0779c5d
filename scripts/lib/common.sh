# Shared by the project's scripts: the repository root and installing what
# is missing from Debian's packages. ensure_packages is the one place that
# installs anything.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ROOT

# Sets SUDO to what runs a command as root ("" when we are root). Without
# root and without sudo, says so in one line and fails.
as_root() {
    SUDO=""
    [ "$(id -u)" -eq 0 ] && return 0
    if ! command -v sudo >/dev/null; then
        echo "$(basename "$0") needs root to install $*: run as root or install sudo"
        return 1
    fi
    SUDO="sudo"
}

# apt-get without questions. DEBCONF_NOWARNINGS drops debconf's "delaying
# package configuration, since apt-utils is not installed", which a minimal
# system prints for every install and which needs no action.
apt_get() {
    $SUDO env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get -y -qq -o Dpkg::Use-Pty=0 "$@"
}

# ensure_packages [--best-effort] [--no-recommends] PACKAGE...
# Installs the Debian packages that are not installed yet. A failure ends
# the script, unless --best-effort: then it returns non-zero and the caller
# says what is left out.
ensure_packages() {
    local best_effort="" options=()
    while [ $# -gt 0 ]; do
        case "$1" in
        --best-effort) best_effort=1 ;;
        --no-recommends) options+=(--no-install-recommends) ;;
        *) break ;;
        esac
        shift
    done
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing ${missing[*]}"
    if ! as_root "${missing[*]}"; then
        [ -n "$best_effort" ] && return 1
        exit 1
    fi
    apt_get update && apt_get install "${options[@]}" "${missing[@]}" >/dev/null && return 0
    [ -n "$best_effort" ] && return 1
    echo "FAILED: could not install ${missing[*]}"
    exit 1
}

# Adds a foreign architecture (such as i386) to dpkg, so that its packages
# can be installed. Returns non-zero if that is not possible here.
ensure_foreign_arch() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    as_root "packages of the $1 architecture" && $SUDO dpkg --add-architecture "$1"
}

# What the native build and its tests need.
ensure_native_tools() {
    ensure_packages g++ cmake make libgtest-dev
}

build_native() {
    ensure_native_tools
    cmake --preset native >/dev/null
    cmake --build --preset native -j "$(nproc)"
}
