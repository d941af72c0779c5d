# shellcheck shell=bash
# The ARM Linux builds (Raspberry Pi and other boards): cross-compiled with
# Debian's cross compilers, tested under qemu-user; GoogleTest is built from
# its sources for the target.

need_arm_tools() {
    need arm aarch64-linux-gnu-g++ arm-linux-gnueabihf-g++ qemu-aarch64 qemu-arm
    need_package arm googletest
}

# Builds the ARM preset $1 (linux-arm64 or linux-armhf).
build_arm() {
    need_arm_tools
    build_preset "$1"
}
