// Windows entry: a GUI-subsystem program without a window. The argument
// string is cut from the process's command line by our own rules, not by
// the runtime's idea of argv.
#include "../platform.h"

#include <cstring>
#include <vector>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const char* arguments = argumentStringOf(GetCommandLineA());
    std::vector<char> writable(arguments, arguments + std::strlen(arguments) + 1);
    runPelikord(writable.data());
}
