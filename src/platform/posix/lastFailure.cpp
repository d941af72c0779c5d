// The last failure of a service, kept for the note that tells it, and the
// group of a device that refused us, looked up only when that note is made.
#include "../lastFailure.h"
#include "failures.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <fstream>

static LastFailure last;

bool inUse(int error) { return error == EWOULDBLOCK || error == EBUSY; }

static void record(const std::string& name, Refusal refusal, int error) {
    last = LastFailure{};
    last.name = name;
    last.refusal = refusal;
    if (error != 0) last.reason = std::strerror(error);
    last.inUse = inUse(error);
    last.permissionDenied = error == EACCES;
}

void recordFailure(const std::string& name, int error) { record(name, Refusal::NONE, error); }

void recordFailure(const std::string& name, Refusal refusal) { record(name, refusal, 0); }

void recordMissingPort(const std::string& name) {
    recordFailure(name, ENOENT);
    last.portMissing = true;
}

const LastFailure& lastFailure() { return last; }

std::string groupNameIn(std::istream& groups, gid_t gid) {
    std::string wanted = std::to_string(gid);
    for (std::string line; std::getline(groups, line);) {
        const std::size_t nameEnd = line.find(':');
        const std::size_t gidStart = line.find(':', nameEnd + 1);
        if (nameEnd == std::string::npos || gidStart == std::string::npos) continue;
        if (line.compare(gidStart + 1, line.find(':', gidStart + 1) - gidStart - 1, wanted) == 0)
            return line.substr(0, nameEnd);
    }
    return wanted;
}

// Read from /etc/group itself: the system's own look-up may need libraries
// that a statically linked program cannot load.
static std::string groupName(gid_t gid) {
    std::ifstream groups("/etc/group");
    return groupNameIn(groups, gid);
}

// A device that its group may read and write: when its permissions kept us
// out, the first thing every new serial user meets, joining that group helps.
std::string groupThatMayUse(const std::string& device) {
    struct stat status {};
    const mode_t groupUse = S_IRGRP | S_IWGRP;
    if (stat(device.c_str(), &status) == -1 || !S_ISCHR(status.st_mode) || (status.st_mode & groupUse) != groupUse)
        return {};
    return groupName(status.st_gid);
}
