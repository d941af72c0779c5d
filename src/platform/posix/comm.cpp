// The serial port behind a terminal's handle: its state, GetCommState,
// SetCommState, SetCommTimeouts, PurgeComm, reading and writing under its
// timeouts for ReadFile and WriteFile, EscapeCommFunction, and its end.
#include "dcbTermios.h"
#include "handles.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

struct CommPort {
    COMMTIMEOUTS timeouts{};
    bool exclusive = false;  // TIOCEXCL was set, and is cleared at the end
    // Bytes taken from the device in one system call and handed out by later
    // reads, as a Windows serial driver does from its own receive buffer.
    unsigned char received[4096];
    std::size_t nextReceived = 0;
    std::size_t endReceived = 0;
};

// Indexed by descriptor: every ReadFile and WriteFile looks here first.
static std::vector<std::unique_ptr<CommPort>> commPorts;

CommPort* commPortOf(HANDLE handle) {
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    return fd < commPorts.size() ? commPorts[fd].get() : nullptr;
}

// A port still open when the process ends gives up exclusive use as well: a
// failure while the port is being set up leaves its handle to the end of the
// process, and a pseudo-terminal would keep the flag after it.
void endExclusiveUse() {
    for (std::size_t fd = 0; fd < commPorts.size(); ++fd)
        if (commPorts[fd] != nullptr && commPorts[fd]->exclusive) ioctl(static_cast<int>(fd), TIOCNXCL);
}

void openCommPort(HANDLE handle, bool exclusive) {
    static const bool endRegistered = std::atexit(endExclusiveUse) == 0;
    static_cast<void>(endRegistered);
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    if (fd >= commPorts.size()) commPorts.resize(fd + 1);
    commPorts[fd] = std::make_unique<CommPort>();
    // Before exclusive use begins, so that a stop always ends it again.
    takeStopSignals();
    // Keeps out other openers (root passes anyway) until the port is closed.
    commPorts[fd]->exclusive = exclusive && ioctl(fdOf(handle), TIOCEXCL) != -1;  // -1 is failure
}

static bool setModemLine(int fd, int line, bool raised) {
    return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) != -1;  // -1 is failure
}

static bool lineRaised(int fd, int line) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == -1 ? true : (lines & line) != 0;
}

static const char NOT_A_PORT[] = "not a serial port (not a terminal)";

// The port's current termios; false, with the reason kept, when the handle is
// no terminal's.
static bool currentTermios(HANDLE handle, termios& t) {
    const int fd = fdOf(handle);
    if (commPortOf(handle) == nullptr) {
        recordFailure(openedName(fd), NOT_A_PORT);
        return false;
    }
    if (tcgetattr(fd, &t) == -1) {  // -1 is failure
        recordFailure(openedName(fd), errno);
        return false;
    }
    return true;
}

// Same as Windows for the fields the program reads and writes back.
BOOL GetCommState(HANDLE handle, DCB* dcb) {
    const int fd = fdOf(handle);
    termios t{};
    if (!currentTermios(handle, t)) return FALSE;
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = baudRateOf(fd, t);
    dcbFromTermios(*dcb, t);
    dcb->fRtsControl = dcb->fOutxCtsFlow           ? RTS_CONTROL_HANDSHAKE
                       : lineRaised(fd, TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                                   : RTS_CONTROL_DISABLE;
    dcb->fDtrControl = lineRaised(fd, TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    return TRUE;
}

// A pseudo-terminal has no line format: it keeps 8 data bits and no parity
// whatever it is asked for, as a virtual port does on Windows.
static bool isPseudoTerminal(int fd) {
    const char* name = ttyname(fd);
    return name != nullptr && std::strncmp(name, "/dev/pts/", 9) == 0;
}

// tcsetattr succeeds when the driver took any of the settings: a driver that
// cannot do a format (an FTDI adapter has no 6 data bits) keeps its old one
// in silence, so the format is read back.
static bool formatTaken(int fd, const termios& asked) {
    termios now{};
    if (tcgetattr(fd, &now) == -1) {  // -1 is failure
        recordFailure(openedName(fd), errno);
        return false;
    }
    if (lineFormatOf(now) == lineFormatOf(asked) || isPseudoTerminal(fd)) return true;
    recordFailure(openedName(fd), "the driver did not take the data bits, parity and stop bits asked for");
    return false;
}

// Same as Windows, except that settings without a termios counterpart (DSR
// flow control, an error character other than NUL) are refused. A device
// without modem lines ignores fDtrControl and fRtsControl.
BOOL SetCommState(HANDLE handle, DCB* dcb) {
    const int fd = fdOf(handle);
    termios t{};
    if (!currentTermios(handle, t)) return FALSE;
    if (!termiosFromDcb(t, *dcb)) {
        recordFailure(openedName(fd), "no such line settings here");
        return FALSE;
    }
    const bool standardRate = setStandardBaudRate(t, dcb->BaudRate);
    if (tcsetattr(fd, TCSANOW, &t) == -1) {  // -1 is failure
        recordFailure(openedName(fd), errno);
        return FALSE;
    }
    if (!formatTaken(fd, t)) return FALSE;
    if (!standardRate && !setCustomBaudRate(fd, dcb->BaudRate)) {
        recordFailure(openedName(fd), "the driver did not take the rate asked for");
        return FALSE;
    }
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE) setModemLine(fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE);
    setModemLine(fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    return TRUE;
}

// Same as Windows: ReadFile and WriteFile apply them.
BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    CommPort* port = commPortOf(handle);
    if (port == nullptr) {
        recordFailure(openedName(fdOf(handle)), NOT_A_PORT);
        return FALSE;
    }
    port->timeouts = *timeouts;
    return TRUE;
}

// Same as Windows: the receive side also drops what ReadFile had taken in.
// There are no overlapped transfers to abort.
BOOL PurgeComm(HANDLE handle, DWORD flags) {
    CommPort* port = commPortOf(handle);
    if (port == nullptr) return FALSE;
    const int fd = fdOf(handle);
    bool done = true;
    if (flags & PURGE_RXCLEAR) {
        port->nextReceived = port->endReceived = 0;
        done = tcflush(fd, TCIFLUSH) != -1 && done;  // -1 is failure
    }
    if (flags & PURGE_TXCLEAR) done = tcflush(fd, TCOFLUSH) != -1 && done;
    return done ? TRUE : FALSE;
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
        // The terminal is non-blocking with VMIN 1, so 0 means end of file: a
        // hang-up. Linux tells of a device gone from under a terminal with EIO.
        if (n == 0 || errno == EIO) {
            recordFailure(openedName(fd), "the device hung up (unplugged?)");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        if (timeoutMs == 0) return true;
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, timeoutMs);  // -1 is failure
        if (ready == 0) return true;
        if (ready == -1 && errno != EINTR) break;
        timeoutMs = 0;  // one more read takes what arrived; a wait is not repeated
    }
    recordFailure(openedName(fd), errno);
    return false;
}

// Same as Windows, except that the interval timeout between two bytes is only
// honoured in its "return at once" form.
BOOL readComm(CommPort& port, int fd, unsigned char* buffer, DWORD count, DWORD* countRead) {
    *countRead = 0;
    if (count == 0) return TRUE;
    if (port.nextReceived == port.endReceived && !fillReceived(fd, port, readTimeout(port.timeouts, count)))
        return FALSE;
    while (*countRead < count && port.nextReceived < port.endReceived)
        buffer[(*countRead)++] = port.received[port.nextReceived++];
    return TRUE;
}

// Same as Windows: a write that runs out of its total timeout succeeds with
// fewer bytes written than asked.
BOOL writeComm(const CommPort& port, int fd, const unsigned char* bytes, DWORD count, DWORD* countWritten) {
    const COMMTIMEOUTS& t = port.timeouts;
    const int timeoutMs = totalTimeout(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count);
    const DWORD start = GetTickCount();
    *countWritten = 0;
    while (*countWritten < count) {
        const ssize_t n = write(fd, bytes + *countWritten, count - *countWritten);  // -1 is failure
        if (n > 0) {
            *countWritten += static_cast<DWORD>(n);
            continue;
        }
        if (n == -1 && errno != EAGAIN && errno != EINTR) break;
        int remaining = -1;
        if (timeoutMs >= 0) {
            remaining = timeoutMs - static_cast<int>(GetTickCount() - start);
            if (remaining <= 0) {
                recordFailure(openedName(fd), "the device took no more bytes within the write timeout");
                return TRUE;
            }
        }
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, remaining) == -1 && errno != EINTR) break;
    }
    if (*countWritten == count) return TRUE;
    recordFailure(openedName(fd), errno);
    return FALSE;
}

// Same as Windows for the line functions; a device without modem lines (a
// pseudo-terminal) refuses them.
BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
    if (commPortOf(handle) == nullptr) return FALSE;
    const int fd = fdOf(handle);
    switch (function) {
    case SETRTS: return setModemLine(fd, TIOCM_RTS, true);
    case CLRRTS: return setModemLine(fd, TIOCM_RTS, false);
    case SETDTR: return setModemLine(fd, TIOCM_DTR, true);
    case CLRDTR: return setModemLine(fd, TIOCM_DTR, false);
    case SETBREAK: return ioctl(fd, TIOCSBRK) != -1;
    case CLRBREAK: return ioctl(fd, TIOCCBRK) != -1;
    default: return FALSE;
    }
}

// Exclusive use ends here: a pseudo-terminal would keep the flag for as long
// as its other side stays open, and shut out the next ordinary user.
void closeCommPort(HANDLE handle) {
    const auto fd = static_cast<std::size_t>(fdOf(handle));
    if (commPorts[fd]->exclusive) ioctl(fdOf(handle), TIOCNXCL);
    commPorts[fd].reset();
}
