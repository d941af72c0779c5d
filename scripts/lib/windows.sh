# The Windows builds: cross-compiled with MinGW-w64 and tested under Wine,
# with Xvfb and xdotool for the message boxes.

ensure_windows_tools() {
    ensure_packages g++-mingw-w64-x86-64 g++-mingw-w64-i686 googletest wine wine64 xvfb xauth xdotool
}

# Builds the Windows preset $1 (windows or windows-x86).
build_windows() {
    ensure_windows_tools
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}
