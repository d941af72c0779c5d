// The system's consoles, as the kernel lists them.
#include "consoles.h"

#include "tree.h"

#include <fstream>

static const char CONSOLES[] = "/proc/consoles";

// Each line of /proc/consoles begins with the console's name under /dev.
bool isSystemConsoleIn(const std::string& root, const std::string& device) {
    const std::string followed = followedDevice(root, device);
    std::ifstream consoles(root + CONSOLES);
    for (std::string line; std::getline(consoles, line);) {
        const std::string console = DEV + line.substr(0, line.find_first_of(" \t"));
        if (console == device || console == followed) return true;
    }
    return false;
}
