# The Windows builds: cross-compiled with MinGW-w64 and tested under Wine,
# with Xvfb and xdotool for the message boxes; wrestool and xmllint read the
# programs' resources back.

ensure_windows_tools() {
    ensure_packages g++-mingw-w64-x86-64 g++-mingw-w64-i686 googletest wine wine64 xvfb xauth xdotool icoutils libxml2-utils
    ensure_wine32
}

# The 32-bit build runs under Debian's wine32, from the i386 architecture, on
# a kernel that runs 32-bit x86 programs. Best effort: without it that build's
# Wine tests are skipped, and the output says why.
ensure_wine32() {
    "$ROOT/tests/wine/wine-env" kernel-runs-32 || return 0
    ensure_foreign_arch i386 && ensure_packages --best-effort --no-recommends wine32:i386 ||
        echo "wine32 could not be installed; the 32-bit build's Wine tests will be skipped"
}

# Builds the Windows preset $1 (windows or windows-x86).
build_windows() {
    ensure_windows_tools
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$(nproc)"
}
