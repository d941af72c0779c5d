#include "winapi.h"

#include <cstdio>

// Differs from Windows: no window system is assumed. Error-style texts go to
// standard error, plain ones (the help) to standard output, and the call
// returns at once as if OK had been pressed.
int MessageBoxA(HWND, LPCSTR text, LPCSTR, UINT style) {
    std::FILE* stream = (style & MB_ICONEXCLAMATION) != 0 ? stderr : stdout;
    std::fputs(text, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    return IDOK;
}
