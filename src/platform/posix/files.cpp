// Files and devices: CreateFileA, ReadFile, WriteFile, CloseHandle.
#include "handles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

// Indexed by descriptor: every ReadFile and WriteFile looks here first.
static std::vector<std::unique_ptr<CommPort>> commPorts;

CommPort* commPortOf(HANDLE handle) {
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    return fd < commPorts.size() ? commPorts[fd].get() : nullptr;
}
// A port still open when the process ends gives up exclusive use as well: a
// failure while the port is being set up leaves its handle to the end of the
// process, and a pseudo-terminal would keep the flag after it.
static void endExclusiveUse() {
    for (std::size_t fd = 0; fd < commPorts.size(); ++fd)
        if (commPorts[fd] != nullptr && commPorts[fd]->exclusive) ioctl(static_cast<int>(fd), TIOCNXCL);
}

void registerCommPort(HANDLE handle) {
    static const bool endRegistered = std::atexit(endExclusiveUse) == 0;
    static_cast<void>(endRegistered);
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    if (fd >= commPorts.size()) commPorts.resize(fd + 1);
    commPorts[fd] = std::make_unique<CommPort>();
}
void forgetCommPort(HANDLE handle) {
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    if (fd < commPorts.size()) commPorts[fd].reset();
}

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

// Same as Windows for what the program uses: share mode 0 means exclusive use,
// kept with an advisory lock (and TIOCEXCL on terminals) for as long as the
// handle is open. Attributes and security have no POSIX counterpart.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE) {
    const int flags = openFlagsFor(access, creation);
    if (flags == -1) return INVALID_HANDLE_VALUE;
    const int fd = open(resolveName(name).c_str(), flags, 0666);  // -1 is failure
    if (fd == -1) return INVALID_HANDLE_VALUE;
    if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) == -1) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    struct stat status {};
    fstat(fd, &status);
    // Emptied only once the lock is held, so a file in use elsewhere is left alone.
    if (emptiesFile(creation) && S_ISREG(status.st_mode) && ftruncate(fd, 0) == -1) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = handleOf(fd);
    if (isatty(fd)) {
        registerCommPort(handle);
        // Keeps out other openers (root passes anyway) until CloseHandle.
        commPortOf(handle)->exclusive = shareMode == 0 && ioctl(fd, TIOCEXCL) != -1;  // -1 is failure
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return handle;
}

// Milliseconds a serial transfer of `count` bytes may take; -1 waits without limit.
static int totalTimeout(DWORD multiplier, DWORD constant, DWORD count) {
    if (multiplier == 0 && constant == 0) return -1;
    const std::uint64_t total = std::uint64_t{multiplier} * count + constant;
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

static int readTimeout(const COMMTIMEOUTS& t, DWORD count) {
    const bool returnAtOnce =
        t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    return returnAtOnce ? 0 : totalTimeout(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
}

// Takes what the device has waiting into the port's buffer. Returns false when
// the device is gone (hung up, unplugged, the other side of a pseudo-terminal
// closed); nothing waiting is not a failure.
static bool fillReceived(int fd, CommPort& port, int timeoutMs) {
    for (;;) {
        const ssize_t n = read(fd, port.received, sizeof port.received);  // -1 is failure
        if (n > 0) {
            port.nextReceived = 0;
            port.endReceived = static_cast<std::size_t>(n);
            return true;
        }
        // The terminal is non-blocking with VMIN 1, so 0 means end of file: a hang-up.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        if (timeoutMs == 0) return true;
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeoutMs);  // -1 is failure
        if (ready == 0) return true;
        if (ready == -1 && errno != EINTR) return false;
        timeoutMs = 0;  // one more read takes what arrived; a wait is not repeated
    }
}

// Same as Windows, except that the interval timeout between two bytes is only
// honoured in its "return at once" form.
static BOOL readComm(int fd, CommPort& port, unsigned char* buffer, DWORD count, DWORD* countRead) {
    *countRead = 0;
    if (count == 0) return TRUE;
    if (port.nextReceived == port.endReceived && !fillReceived(fd, port, readTimeout(port.timeouts, count)))
        return FALSE;
    while (*countRead < count && port.nextReceived < port.endReceived)
        buffer[(*countRead)++] = port.received[port.nextReceived++];
    return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED) {
    const int fd = fdOf(handle);
    if (CommPort* port = commPortOf(handle))
        return readComm(fd, *port, static_cast<unsigned char*>(buffer), count, countRead);
    ssize_t n;
    do n = read(fd, buffer, count);  // -1 is failure
    while (n == -1 && errno == EINTR);
    *countRead = n > 0 ? static_cast<DWORD>(n) : 0;
    return n == -1 ? FALSE : TRUE;
}

// Same as Windows: a write that runs out of its total timeout succeeds with
// fewer bytes written than asked.
static BOOL writeComm(int fd, const COMMTIMEOUTS& t, const unsigned char* bytes, DWORD count, DWORD* countWritten) {
    const int timeoutMs = totalTimeout(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count);
    const DWORD start = GetTickCount();
    *countWritten = 0;
    while (*countWritten < count) {
        const ssize_t n = write(fd, bytes + *countWritten, count - *countWritten);  // -1 is failure
        if (n > 0) {
            *countWritten += static_cast<DWORD>(n);
            continue;
        }
        if (n == -1 && errno != EAGAIN && errno != EINTR) return FALSE;
        int remaining = -1;
        if (timeoutMs >= 0) {
            remaining = timeoutMs - static_cast<int>(GetTickCount() - start);
            if (remaining <= 0) return TRUE;
        }
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, remaining) == -1 && errno != EINTR) return FALSE;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED) {
    const int fd = fdOf(handle);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (const CommPort* port = commPortOf(handle)) return writeComm(fd, port->timeouts, bytes, count, countWritten);
    *countWritten = 0;
    while (*countWritten < count) {
        const ssize_t n = write(fd, bytes + *countWritten, count - *countWritten);  // -1 is failure
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        *countWritten += static_cast<DWORD>(n);
    }
    return TRUE;
}

// Same as Windows; closing a terminal leaves its modem lines as they are,
// since hang-up on close is turned off when the port is configured. Exclusive
// use ends here: a pseudo-terminal would keep the flag for as long as its
// other side stays open, and shut out the next ordinary user.
BOOL CloseHandle(HANDLE handle) {
    const CommPort* port = commPortOf(handle);
    if (port != nullptr && port->exclusive) ioctl(fdOf(handle), TIOCNXCL);
    forgetCommPort(handle);
    return close(fdOf(handle)) == -1 ? FALSE : TRUE;  // -1 is failure
}
