// Who holds a port: the processes with a descriptor open on it, from
// /proc/PID/fd, and the one with a lock on it, from /proc/locks.
#include "holders.h"

#include "tree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

static const char PROC[] = "/proc";
static const char LOCKS[] = "/proc/locks";
static const char FLOCK[] = "FLOCK";

// The same device, whichever node names it, or else the same file.
static bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the process has a descriptor open on `wanted`. Another user's
// descriptors cannot be seen without root, and one that has just closed
// is gone: neither holds it, as far as we can tell.
static bool holds(const std::string& process, const struct stat& wanted) {
    const std::string fds = process + "/fd";
    for (const std::string& fd : entriesOf(fds)) {
        struct stat status {};
        if (stat(pathIn(fds, fd).c_str(), &status) == -1) continue;
        if (sameFile(status, wanted)) return true;
    }
    return false;
}

static std::vector<long> processIds(const std::string& proc) {
    std::vector<long> pids;
    for (const std::string& name : entriesOf(proc))
        if (std::all_of(name.begin(), name.end(), isDigit)) pids.push_back(std::strtol(name.c_str(), nullptr, 10));
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The processes holding a flock on the file, from /proc/locks, whose lines
// read "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF" (numbers of
// the device in hex); a waiting lock's line has "->" after its number.
static std::vector<long> flockHolders(const std::string& root, const struct stat& file) {
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::vector<long> pids;
    std::ifstream locks(root + LOCKS);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, place;
        if (fields >> number >> kind >> mode >> access >> pid >> place && kind == FLOCK && place == where)
            pids.push_back(std::strtol(pid.c_str(), nullptr, 10));
    }
    return pids;
}

// The lock's holder is the one that keeps us out; others may have the port
// open as well.
std::optional<PortHolder> portHolderIn(const std::string& root, const std::string& device, long ownPid) {
    struct stat wanted {};
    if (stat((root + device).c_str(), &wanted) == -1) return std::nullopt;
    const std::string proc = root + PROC;
    std::vector<long> holders;
    for (const long pid : processIds(proc)) {
        if (pid == ownPid) continue;
        if (holds(pathIn(proc, std::to_string(pid)), wanted)) holders.push_back(pid);
    }
    if (holders.empty()) return std::nullopt;
    const std::vector<long> locking = flockHolders(root, wanted);
    const auto chosen = std::find_first_of(holders.begin(), holders.end(), locking.begin(), locking.end());
    const long pid = chosen != holders.end() ? *chosen : holders.front();
    const std::string command = attribute(pathIn(proc, std::to_string(pid)) + "/comm");
    if (command.empty()) return std::nullopt;  // it has just ended
    return PortHolder{pid, command};
}
