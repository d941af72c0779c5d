// The serial port behind a terminal's handle: its state, GetCommState,
// SetCommState, SetCommTimeouts, PurgeComm, reading and writing under its
// timeouts for ReadFile and WriteFile, EscapeCommFunction, and its end.
#include "commPort.h"

#include "baud.h"
#include "baudCustom.h"
#include "clock.h"
#include "dcbTermios.h"
#include "descriptors.h"
#include "failures.h"
#include "handles.h"
#include "winapi.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

void openCommPort(HANDLE handle) {
    // A port still open when the process ends gives up exclusive use as
    // well: a failure while the port is being set up leaves its handle to the
    // end of the process, and a pseudo-terminal would keep the flag after it.
    static const bool endRegistered = std::atexit(endExclusiveUse) == 0;
    static_cast<void>(endRegistered);
    CommPort& port = addPort(fdOf(handle));
    // Keeps out other openers (root passes anyway) until the port is closed.
    port.exclusive = ioctl(fdOf(handle), TIOCEXCL) != -1;
}

static bool setModemLine(int fd, int line, bool raised) { return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) != -1; }

// The port's current termios; false, with the reason kept, when the handle is
// no terminal's.
static bool currentTermios(HANDLE handle, termios& t) {
    const int fd = fdOf(handle);
    if (portOf(fd) == nullptr) {
        recordFailure(nameOf(fd), Refusal::NOT_A_PORT);
        return false;
    }
    if (tcgetattr(fd, &t) == -1) {
        recordFailure(nameOf(fd), errno);
        return false;
    }
    return true;
}

// Same as Windows for the speed and the line format, the fields the program
// keeps; flow control and the modem lines read as off, since the program
// sets them itself.
BOOL GetCommState(HANDLE handle, DCB* dcb) {
    termios t{};
    if (!currentTermios(handle, t)) return FALSE;
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = baudRateOf(fdOf(handle), t);
    dcbFromTermios(*dcb, t);
    return TRUE;
}

// A pseudo-terminal has no line format: Linux keeps 8 data bits and no
// parity whatever it is asked for, as a virtual port does on Windows.
static bool isPseudoTerminal(int fd) {
    const char* name = ttyname(fd);
    return name != nullptr && std::strncmp(name, "/dev/pts/", 9) == 0;
}

// tcsetattr succeeds when the driver took any of the settings: a driver that
// cannot do a format (an FTDI adapter has no 6 data bits) keeps its old one
// in silence, so the format is read back.
static bool formatTaken(int fd, const termios& asked) {
    termios now{};
    if (tcgetattr(fd, &now) == -1) {
        recordFailure(nameOf(fd), errno);
        return false;
    }
    if (lineFormatOf(now) == lineFormatOf(asked) || isPseudoTerminal(fd)) return true;
    recordFailure(nameOf(fd), Refusal::FORMAT_NOT_TAKEN);
    return false;
}

// Same as Windows for what the program asks: no flow control, the modem
// lines raised or lowered. Anything else (flow control of any kind, an error
// character other than NUL, a rate outside the table of baud.cpp) is refused.
// A device without modem lines ignores fDtrControl and fRtsControl.
BOOL SetCommState(HANDLE handle, DCB* dcb) {
    const int fd = fdOf(handle);
    termios t{};
    if (!currentTermios(handle, t)) return FALSE;
    if (!termiosFromDcb(t, *dcb) || !rateInRange(dcb->BaudRate)) {
        recordFailure(nameOf(fd), Refusal::NO_SUCH_SETTINGS);
        return FALSE;
    }
    const bool standardRate = setStandardBaudRate(t, dcb->BaudRate);
    if (tcsetattr(fd, TCSANOW, &t) == -1) {
        recordFailure(nameOf(fd), errno);
        return FALSE;
    }
    if (!formatTaken(fd, t)) return FALSE;
    if (!standardRate && !setCustomBaudRate(fd, dcb->BaudRate)) {
        recordFailure(nameOf(fd), Refusal::RATE_NOT_TAKEN);
        return FALSE;
    }
    setModemLine(fd, TIOCM_RTS, dcb->fRtsControl == RTS_CONTROL_ENABLE);
    setModemLine(fd, TIOCM_DTR, dcb->fDtrControl == DTR_CONTROL_ENABLE);
    return TRUE;
}

// A read that returns with what has arrived, else with the first byte to
// arrive within a total timeout, and a write with a total timeout of its
// own: the only timeouts the program sets. The limits keep the timeouts
// within a signed difference of two tick counts.
static bool timeoutsAskedFor(const COMMTIMEOUTS& t) {
    return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant <= INT_MAX &&
           t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant > 0 &&
           t.WriteTotalTimeoutConstant <= INT_MAX;
}

// Same as Windows for the timeouts above (ReadFile and WriteFile apply them);
// any others are refused.
BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    CommPort* port = portOf(fdOf(handle));
    if (port == nullptr || !timeoutsAskedFor(*timeouts)) {
        recordFailure(nameOf(fdOf(handle)), port == nullptr ? Refusal::NOT_A_PORT : Refusal::NO_SUCH_TIMEOUTS);
        return FALSE;
    }
    port->timeouts = *timeouts;
    return TRUE;
}

// Same as Windows: the receive side also drops what ReadFile had taken in.
// There are no overlapped transfers to abort.
BOOL PurgeComm(HANDLE handle, DWORD flags) {
    CommPort* port = portOf(fdOf(handle));
    if (port == nullptr) return FALSE;
    const int fd = fdOf(handle);
    bool done = true;
    if (flags & PURGE_RXCLEAR) {
        port->nextReceived = port->endReceived = 0;
        done = tcflush(fd, TCIFLUSH) != -1 && done;
    }
    if (flags & PURGE_TXCLEAR) done = tcflush(fd, TCOFLUSH) != -1 && done;
    return done ? TRUE : FALSE;
}

// Takes what the device has waiting into the port's buffer. Returns false when
// the device is gone (hung up, unplugged, the other side of a pseudo-terminal
// closed); nothing waiting is not a failure.
static bool fillReceived(int fd, CommPort& port) {
    for (;;) {
        const ssize_t n = read(fd, port.received, sizeof port.received);
        if (n > 0) {
            port.nextReceived = 0;
            port.endReceived = static_cast<std::size_t>(n);
            return true;
        }
        // The terminal is non-blocking with VMIN 1, so 0 means end of file: a
        // hang-up. Linux tells of a device gone from under a terminal with EIO.
        if (n == 0 || errno == EIO) {
            recordFailure(nameOf(fd), Refusal::HUNG_UP);
            return false;
        }
        if (errno == EAGAIN) return true;
        if (errno != EINTR) break;
    }
    recordFailure(nameOf(fd), errno);
    return false;
}

// Same as Windows under the only read timeouts taken: what has arrived, at
// once; else the first byte to arrive before the tick count has moved on by
// the total timeout (or a stop signal comes); else nothing.
BOOL readComm(CommPort& port, int fd, unsigned char* buffer, DWORD count, DWORD* countRead) {
    *countRead = 0;
    if (count == 0) return TRUE;
    if (port.nextReceived == port.endReceived) {
        if (!awaitInputOrTick(fd, GetTickCount() + port.timeouts.ReadTotalTimeoutConstant)) return TRUE;
        if (!fillReceived(fd, port)) return FALSE;
    }
    while (*countRead < count && port.nextReceived < port.endReceived)
        buffer[(*countRead)++] = port.received[port.nextReceived++];
    return TRUE;
}

// Same as Windows for the program's writes of one byte: a write that runs
// out of its total timeout succeeds with nothing written. A longer write ends
// once the device has taken part of it.
BOOL writeComm(const CommPort& port, int fd, const unsigned char* bytes, DWORD count, DWORD* countWritten) {
    const auto timeoutMs = static_cast<int>(port.timeouts.WriteTotalTimeoutConstant);
    const DWORD start = GetTickCount();
    *countWritten = 0;
    for (;;) {
        const ssize_t n = write(fd, bytes, count);
        if (n > 0) {
            *countWritten = static_cast<DWORD>(n);
            return TRUE;
        }
        if (n == -1 && errno != EAGAIN && errno != EINTR) break;
        const int remaining = timeoutMs - static_cast<int>(GetTickCount() - start);
        if (remaining <= 0) {
            recordFailure(nameOf(fd), Refusal::WRITE_TIMED_OUT);
            return TRUE;
        }
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, remaining) == -1 && errno != EINTR) break;
    }
    recordFailure(nameOf(fd), errno);
    return FALSE;
}

// Same as Windows for the modem lines' functions; a device without modem
// lines (a pseudo-terminal) refuses them, and there are no others.
BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
    if (portOf(fdOf(handle)) == nullptr) return FALSE;
    const int fd = fdOf(handle);
    switch (function) {
    case SETRTS: return setModemLine(fd, TIOCM_RTS, true);
    case CLRRTS: return setModemLine(fd, TIOCM_RTS, false);
    case SETDTR: return setModemLine(fd, TIOCM_DTR, true);
    case CLRDTR: return setModemLine(fd, TIOCM_DTR, false);
    default: return FALSE;
    }
}

// Exclusive use ends here: a pseudo-terminal would keep the flag for as long
// as its other side stays open, and shut out the next ordinary user.
void closeCommPort(HANDLE handle) {
    const int fd = fdOf(handle);
    if (portOf(fd)->exclusive) ioctl(fd, TIOCNXCL);
    forgetPort(fd);
}
