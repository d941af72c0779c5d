#include "kit/wineserver.h"

#include "kit/environment.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace kit {

// Wine's clients find the server of a prefix by the prefix folder's device
// and inode: it runs in a folder named server-DEV-INODE, in hexadecimal
// (under /tmp/.wine-UID upstream, under the folder that the prefix's file
// "wineserver" names on Debian). Its working folder so names its prefix
// whatever the temporary folder and however the prefix's path was written,
// which WINEPREFIX in its environment would not (a link, a trailing slash);
// no server of another prefix or user matches.
static std::string serverFolderName() {
    struct stat prefix {};
    if (stat(winePrefix().c_str(), &prefix) != 0) return {};
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(prefix.st_dev),
                  static_cast<unsigned long long>(prefix.st_ino));
    return name;
}

static bool isServerOf(const fs::path& process, const std::string& folderName) {
    std::string command;
    std::getline(std::ifstream(process / "comm"), command);
    if (command.rfind("wineserver", 0) != 0) return false;
    std::error_code unreadable;
    return fs::read_symlink(process / "cwd", unreadable).filename() == folderName && !unreadable;
}

// User and system time from /proc/PID/stat: the 14th and 15th fields, counted
// after the command's name in brackets, which may hold blanks.
static double cpuSecondsOf(const fs::path& process) {
    std::ifstream in(process / "stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    unsigned long long userTicks = 0, systemTicks = 0;
    fields >> userTicks >> systemTicks;
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

WineserverTime wineserverTime() {
    const std::string folderName = serverFolderName();
    if (folderName.empty()) return {};
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || !isServerOf(entry.path(), folderName))
            continue;
        return {std::stoi(name), cpuSecondsOf(entry.path())};
    }
    return {};
}

double wineserverSpent(const WineserverTime& before, const WineserverTime& after) {
    if (after.pid == -1) return 0;
    return after.pid == before.pid ? after.cpuSeconds - before.cpuSeconds : after.cpuSeconds;
}

}  // namespace kit
