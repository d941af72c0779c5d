// Test helper, run under the same Wine as the program: prints the whole text
// of the message box titled argv[1] (Wine's own trace cuts long texts short).
// Exit status 1 when no such box shows up within 20 s.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// A message box is a dialog; its text is the longest of its static controls
// (the other one holds the icon).
BOOL CALLBACK keepLongestStaticText(HWND child, LPARAM found) {
    char className[16] = "";
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Static") != 0) return TRUE;
    char text[4096] = "";
    GetWindowTextA(child, text, sizeof text);
    auto* longest = reinterpret_cast<std::string*>(found);
    if (std::strlen(text) > longest->size()) *longest = text;
    return TRUE;
}

HWND waitForBox(const char* caption) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (HWND box = FindWindowA("#32770", caption)) return box;
        Sleep(100);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HWND box = waitForBox(argv[1]);
    if (box == nullptr) return 1;
    std::string text;
    EnumChildWindows(box, keepLongestStaticText, reinterpret_cast<LPARAM>(&text));
    // Raw bytes: the C runtime's text mode would turn \n into \r\n.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}
