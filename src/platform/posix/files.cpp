// Files and devices: CreateFileA, ReadFile, WriteFile, CloseHandle. A
// terminal's handle is a serial port, whose reading, writing and end are
// comm.cpp's.
#include "handles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

static int openFlagsFor(DWORD access, DWORD creation) {
    int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;  // never wait for a modem's carrier
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags;
    default: return -1;
    }
}

static bool emptiesFile(DWORD creation) { return creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING; }

// Indexed by descriptor: the name each handle was opened on, for the notes.
static std::vector<std::string> openedNames;

const std::string& openedName(int fd) {
    static const std::string unknown = "?";
    const auto index = static_cast<std::size_t>(fd);
    return index < openedNames.size() ? openedNames[index] : unknown;
}

static void rememberName(int fd, const std::string& name) {
    const auto index = static_cast<std::size_t>(fd);
    if (index >= openedNames.size()) openedNames.resize(index + 1);
    openedNames[index] = name;
}

// Gives up a descriptor that cannot be used, keeping the reason it failed.
static HANDLE refuse(int fd, const std::string& name) {
    recordFailure(name, errno);
    if (fd != -1) close(fd);
    return INVALID_HANDLE_VALUE;
}

// Same as Windows for what the program uses: share mode 0 means exclusive use,
// kept with an advisory lock (and TIOCEXCL on terminals) for as long as the
// handle is open. Attributes and security have no POSIX counterpart.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
    const int flags = openFlagsFor(access, creation);
    if (flags == -1) return INVALID_HANDLE_VALUE;
    const std::string path = resolveName(name);
    const int fd = open(path.c_str(), flags, 0666);  // -1 is failure
    if (fd == -1) return refuse(fd, path);
    if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) == -1) return refuse(fd, path);
    struct stat status {};
    // Emptied only once the lock is held, so a file in use elsewhere is left
    // alone; a file that cannot be looked at is not used, lest old bytes stay.
    if (fstat(fd, &status) == -1 ||  // -1 is failure
        (emptiesFile(creation) && S_ISREG(status.st_mode) && ftruncate(fd, 0) == -1))
        return refuse(fd, path);
    rememberName(fd, path);
    const HANDLE handle = handleOf(fd);
    if (isatty(fd)) {
        openCommPort(handle, shareMode == 0);
    } else {
        const int statusFlags = fcntl(fd, F_GETFL);  // -1 is failure
        if (statusFlags != -1) fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    }
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED) {
    if (CommPort* port = commPortOf(handle))
        return readComm(*port, fdOf(handle), static_cast<unsigned char*>(buffer), count, countRead);
    ssize_t n;
    do n = read(fdOf(handle), buffer, count);  // -1 is failure
    while (n == -1 && errno == EINTR);
    *countRead = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n == -1) recordFailure(openedName(fdOf(handle)), errno);
    return n == -1 ? FALSE : TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (const CommPort* port = commPortOf(handle)) return writeComm(*port, fdOf(handle), bytes, count, countWritten);
    *countWritten = 0;
    while (*countWritten < count) {
        const ssize_t n = write(fdOf(handle), bytes + *countWritten, count - *countWritten);  // -1 is failure
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) {
            recordFailure(openedName(fdOf(handle)), n == 0 ? EIO : errno);
            return FALSE;
        }
        *countWritten += static_cast<DWORD>(n);
    }
    return TRUE;
}

// Same as Windows; closing a terminal leaves its modem lines as they are,
// since hang-up on close is turned off when the port is configured.
BOOL CloseHandle(HANDLE handle) {
    if (commPortOf(handle) != nullptr) closeCommPort(handle);
    return close(fdOf(handle)) == -1 ? FALSE : TRUE;  // -1 is failure
}
