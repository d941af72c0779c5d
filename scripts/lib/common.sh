# shellcheck shell=bash
# Shared by the project's scripts: the repository root, the checks that the
# tools a script needs are there (scripts/setup, the one place that installs,
# brings them) and the native build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ROOT

# Says in one line that $1 is missing and which setup stage ($2) brings it,
# and fails.
missing() {
    echo "$(realpath --relative-to="$ROOT" "$0"): $1 is missing: run scripts/setup $2" >&2
    exit 1
}

# need STAGE COMMAND...: every COMMAND is on PATH, or the script fails
# naming the setup stage that brings it.
need() {
    local stage="$1" tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || missing "$tool" "$stage"
    done
}

# need_package STAGE PACKAGE...: the same for packages that bring no command
# of their own (libraries, headers, sources).
need_package() {
    local stage="$1" package
    shift
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing "the package $package" "$stage"
    done
}

# What the native build and its tests need.
need_native_tools() {
    need native g++ cmake make
    need_package native libgtest-dev
}

# Configures and builds the preset $1 (CMakePresets.json).
build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}

build_native() {
    need_native_tools
    build_preset native
}
