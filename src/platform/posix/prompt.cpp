// What a person at a prompt is told beyond the messages: lines on standard
// error, the device or file a failure was about with the system's reason, and
// what the default port stands for here.
#include "prompt.h"

#include "../process.h"
#include "names.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

static std::string failedName;
static std::string failureReason;
static int failureError = 0;  // 0: a reason of the service's own

void recordFailure(const std::string& name, int error) {
    failedName = name;
    failureError = error;
    // A lock held elsewhere (EWOULDBLOCK) or a terminal in exclusive use (EBUSY).
    const bool inUse = error == EWOULDBLOCK || error == EBUSY;
    failureReason = inUse ? "in use by another program" : std::strerror(error);
}

void recordFailure(const std::string& name, const char* reason) {
    failedName = name;
    failureError = 0;
    failureReason = reason;
}

// The name of group `gid`, read from /etc/group: the system's own look-up may
// need libraries that a statically linked program cannot load.
static std::string groupName(gid_t gid) {
    std::ifstream groups("/etc/group");
    std::string wanted = std::to_string(gid);
    for (std::string line; std::getline(groups, line);) {
        // name:password:gid:members
        const std::size_t nameEnd = line.find(':');
        const std::size_t gidStart = line.find(':', nameEnd + 1);
        if (nameEnd == std::string::npos || gidStart == std::string::npos) continue;
        if (line.compare(gidStart + 1, line.find(':', gidStart + 1) - gidStart - 1, wanted) == 0)
            return line.substr(0, nameEnd);
    }
    return wanted;
}

// A device that its group may use, when it was its permissions that kept us
// out: the first thing every new serial user meets.
static std::string groupHint(const std::string& name) {
    struct stat status {};
    const mode_t groupUse = S_IRGRP | S_IWGRP;
    if (failureError != EACCES || stat(name.c_str(), &status) == -1 || !S_ISCHR(status.st_mode) ||
        (status.st_mode & groupUse) != groupUse)
        return {};
    const std::string group = groupName(status.st_gid);
    return "to use " + name + ", join its group \"" + group + "\": sudo usermod -aG " + group +
           " $USER, then log in again";
}

std::vector<std::string> lastFailureNote() {
    if (failureReason.empty()) return {};
    const std::string shownName = failedName.empty() ? "\"\"" : failedName;
    std::vector<std::string> note{shownName + ": " + failureReason};
    const std::string hint = groupHint(failedName);
    if (!hint.empty()) note.push_back(hint);
    return note;
}

void noteLine(const char* format, ...) {
    std::fputs("pelikord: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

void noteLastFailure() {
    for (const std::string& line : lastFailureNote()) noteLine("%s", line.c_str());
}

const char* deviceNameOf(const char* name) {
    static std::string device;
    device = resolveName(name);
    return device.c_str();
}
