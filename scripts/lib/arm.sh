# The ARM Linux builds (Raspberry Pi and other boards): cross-compiled with
# Debian's cross compilers, tested under qemu-user; GoogleTest is built from
# its sources for the target.

ensure_arm_tools() {
    ensure_packages g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest
}

# Builds the ARM preset $1 (linux-arm64 or linux-armhf).
build_arm() {
    ensure_arm_tools
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}
