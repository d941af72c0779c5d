# shellcheck shell=bash
# The Windows builds: cross-compiled with MinGW-w64 and tested under Wine,
# with Xvfb and xdotool for the message boxes; wrestool reads the
# programs' resources back. The 32-bit build's Wine (wine32) is not checked:
# without it tests/wine/wine-env skips that build's Wine tests and says why.

need_windows_tools() {
    need windows x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ wine xvfb-run xauth xdotool wrestool
    need_package windows googletest wine64
}

# Builds the Windows preset $1 (windows or windows-x86).
build_windows() {
    need_windows_tools
    build_preset "$1"
}
