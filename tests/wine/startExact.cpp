// Test helper, run under Wine: starts a program with exactly the command line
// a test wants and ends with the program's exit status. Wine's own start
// quotes every word that holds a blank or a quote, and converts bytes above
// 7F between character sets, so tabs, quotes and all byte values would not
// reach the program as they were.
// Usage: startexact PROGRAM HEX   (HEX: the command line, two digits a byte)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decodeHex(const char* hex, std::string& bytes) {
    for (; hex[0] != '\0'; hex += 2) {
        const int high = digitValue(hex[0]);
        const int low = hex[1] == '\0' ? -1 : digitValue(hex[1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string commandLine;
    if (argc != 3 || !decodeHex(argv[2], commandLine)) return 125;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine now and then refuses a start while it is busy with the previous
    // program's end; a few tries keep that from failing a test.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        started = CreateProcessA(argv[1], writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
    }
    if (!started) {
        std::fprintf(stderr, "startexact: cannot start %s: error %lu\n", argv[1], GetLastError());
        return 126;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 127;
    GetExitCodeProcess(process.hProcess, &exitCode);
    return static_cast<int>(exitCode);
}
