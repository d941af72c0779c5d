// Process start on Windows: a GUI-subsystem program without a window. The
// argument string is cut from the process's command line by our own rules,
// not by the runtime's idea of argv.
#include "../platform.h"

#include <cstring>
#include <vector>

char* processArguments(int, char**) {
    static std::vector<char> writable;
    const char* arguments = argumentStringOf(GetCommandLineA());
    writable.assign(arguments, arguments + std::strlen(arguments) + 1);
    return writable.data();
}
