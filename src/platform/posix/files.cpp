// Files and devices: CreateFileA, ReadFile, WriteFile, CloseHandle, for the
// requests the program makes: its output file, created always, and its port,
// opened as it exists, each for its caller's use alone. A terminal's handle
// is a serial port, whose reading, writing and end are comm.cpp's.
#include "files.h"

#include "commPort.h"
#include "handles.h"
#include "names.h"
#include "prompt.h"
#include "winapi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

static const char NOT_ASKED_FOR[] = "no such request here (only exclusive opens, created always or existing)";

// -1 for a request the program never makes: any creation other than
// CREATE_ALWAYS and OPEN_EXISTING, or a shared open.
static int openFlagsFor(DWORD access, DWORD shareMode, DWORD creation) {
    if (shareMode != 0 || (creation != CREATE_ALWAYS && creation != OPEN_EXISTING)) return -1;
    int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;  // never wait for a modem's carrier
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    return creation == CREATE_ALWAYS ? flags | O_CREAT : flags;
}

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

// A port that is not there is noted as such: its note names those that are.
static HANDLE refuseOpening(const std::string& path, DWORD creation) {
    if (errno != ENOENT || creation != OPEN_EXISTING) return refuse(-1, path);
    recordMissingPort(path);
    return INVALID_HANDLE_VALUE;
}

// Same as Windows for the program's requests (CREATE_ALWAYS or OPEN_EXISTING,
// share mode 0); any other is refused. Exclusive use is kept with an advisory
// lock (and TIOCEXCL on terminals) for as long as the handle is open.
// Attributes and security have no POSIX counterpart.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
    const std::string path = resolveName(name);
    const int flags = openFlagsFor(access, shareMode, creation);
    if (flags == -1) {
        recordFailure(path, NOT_ASKED_FOR);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(path.c_str(), flags, 0666);  // -1 is failure
    if (fd == -1) return refuseOpening(path, creation);
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) return refuse(fd, path);
    struct stat status {};
    // Emptied only once the lock is held, so a file in use elsewhere is left
    // alone; a file that cannot be looked at is not used, lest old bytes stay.
    if (fstat(fd, &status) == -1 ||  // -1 is failure
        (creation == CREATE_ALWAYS && S_ISREG(status.st_mode) && ftruncate(fd, 0) == -1))
        return refuse(fd, path);
    rememberName(fd, path);
    const HANDLE handle = handleOf(fd);
    if (isatty(fd)) {
        openCommPort(handle);
    } else {
        const int statusFlags = fcntl(fd, F_GETFL);  // -1 is failure
        if (statusFlags != -1) fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    }
    return handle;
}

// Same as Windows for a serial port, the only handle the program reads;
// any other handle refuses.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED) {
    *countRead = 0;
    if (CommPort* port = commPortOf(handle))
        return readComm(*port, fdOf(handle), static_cast<unsigned char*>(buffer), count, countRead);
    recordFailure(openedName(fdOf(handle)), NOT_A_PORT);
    return FALSE;
}

// Same as Windows for the program's writes of one byte. A file or device
// that takes only part of a longer write fails it.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (const CommPort* port = commPortOf(handle)) return writeComm(*port, fdOf(handle), bytes, count, countWritten);
    ssize_t n;
    do n = write(fdOf(handle), bytes, count);  // -1 is failure
    while (n == -1 && errno == EINTR);
    *countWritten = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n == static_cast<ssize_t>(count)) return TRUE;
    recordFailure(openedName(fdOf(handle)), n == -1 ? errno : EIO);
    return FALSE;
}

// Same as Windows; closing a terminal leaves its modem lines as they are,
// since hang-up on close is turned off when the port is configured.
BOOL CloseHandle(HANDLE handle) {
    if (commPortOf(handle) != nullptr) closeCommPort(handle);
    return close(fdOf(handle)) == -1 ? FALSE : TRUE;  // -1 is failure
}
