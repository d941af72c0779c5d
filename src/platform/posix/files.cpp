// Files and devices: CreateFileA, ReadFile, WriteFile, CloseHandle, for the
// requests the program makes: its output file, created always, and its port,
// opened as it exists, each for its caller's use alone. A terminal's handle
// is a serial port, whose reading, writing and end are comm.cpp's; the name
// of every handle is its descriptor's row (descriptors.h).
#include "../names.h"
#include "commPort.h"
#include "descriptors.h"
#include "failures.h"
#include "handles.h"
#include "signals.h"
#include "winapi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

// The only flags and attributes the program passes: the output file's
// archive attribute, which POSIX has no use for, and none for the port.
constexpr DWORD ATTRIBUTES_ASKED_FOR = FILE_ATTRIBUTE_ARCHIVE;

// -1 for a request the program never makes: any creation other than
// CREATE_ALWAYS and OPEN_EXISTING, a shared open, or any other flag or
// attribute.
static int openFlagsFor(DWORD access, DWORD shareMode, DWORD creation, DWORD flagsAndAttributes) {
    if (shareMode != 0 || (creation != CREATE_ALWAYS && creation != OPEN_EXISTING) ||
        (flagsAndAttributes & ~ATTRIBUTES_ASKED_FOR) != 0)
        return -1;
    int flags = O_NOCTTY | O_CLOEXEC | O_NONBLOCK;  // never wait for a modem's carrier
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    return creation == CREATE_ALWAYS ? flags | O_CREAT : flags;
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
// share mode 0, no flags and no attributes but the archive one); any other is
// refused. Exclusive use is kept with an advisory lock (and TIOCEXCL on
// terminals) for as long as the handle is open. Security has no POSIX
// counterpart.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE) {
    const std::string path = deviceNameOf(name);
    const int flags = openFlagsFor(access, shareMode, creation, flagsAndAttributes);
    if (flags == -1) {
        recordFailure(path, Refusal::NOT_ASKED_FOR);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(path.c_str(), flags, 0666);
    if (fd == -1) return refuseOpening(path, creation);
    if (flock(fd, LOCK_EX | LOCK_NB) == -1) return refuse(fd, path);
    struct stat status {};
    // Emptied only once the lock is held, so a file in use elsewhere is left
    // alone; a file that cannot be looked at is not used, lest old bytes stay.
    if (fstat(fd, &status) == -1 || (creation == CREATE_ALWAYS && S_ISREG(status.st_mode) && ftruncate(fd, 0) == -1))
        return refuse(fd, path);
    rememberDescriptor(fd, path);
    const HANDLE handle = handleOf(fd);
    if (isatty(fd)) {
        // Before exclusive use begins, so that a stop always ends it again.
        takeStopSignals();
        openCommPort(handle);
    } else {
        const int statusFlags = fcntl(fd, F_GETFL);
        if (statusFlags != -1) fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    }
    return handle;
}

// Same as Windows for a serial port, the only handle the program reads;
// any other handle refuses.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED) {
    *countRead = 0;
    if (CommPort* port = portOf(fdOf(handle)))
        return readComm(*port, fdOf(handle), static_cast<unsigned char*>(buffer), count, countRead);
    recordFailure(nameOf(fdOf(handle)), Refusal::NOT_A_PORT);
    return FALSE;
}

// Same as Windows for the program's writes of one byte. A file or device
// that takes only part of a longer write fails it.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (const CommPort* port = portOf(fdOf(handle))) return writeComm(*port, fdOf(handle), bytes, count, countWritten);
    ssize_t n;
    do n = write(fdOf(handle), bytes, count);
    while (n == -1 && errno == EINTR);
    *countWritten = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n == static_cast<ssize_t>(count)) return TRUE;
    recordFailure(nameOf(fdOf(handle)), n == -1 ? errno : EIO);
    return FALSE;
}

// Same as Windows; closing a terminal leaves its modem lines as they are,
// since hang-up on close is turned off when the port is configured.
BOOL CloseHandle(HANDLE handle) {
    if (portOf(fdOf(handle)) != nullptr) closeCommPort(handle);
    return close(fdOf(handle)) == -1 ? FALSE : TRUE;
}
