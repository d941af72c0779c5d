# shellcheck shell=bash
# The ARM Linux builds (Raspberry Pi and other boards): cross-compiled with
# Debian's cross compilers, tested under qemu-user; GoogleTest is built from
# its sources for the target. The builds and their tools are those of
# cmake/builds.tsv (scripts/lib/builds.sh reads it).
source "$ROOT/scripts/lib/builds.sh"

need_arm_tools() {
    local triplet emulator
    while IFS=$'\t' read -r triplet emulator; do
        if [[ "$emulator" == qemu-* ]]; then need arm "$triplet-g++" "$emulator"; fi
    done < <(builds triplet,emulator system=linux role=test)
    need_package arm googletest
}

# Builds the ARM preset $1 (one of cmake/builds.tsv).
build_arm() {
    need_arm_tools
    build_preset "$1"
}
