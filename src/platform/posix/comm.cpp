// Serial communications over termios: GetCommState, SetCommState,
// SetCommTimeouts, PurgeComm, EscapeCommFunction.
#include "comm.h"

#include "handles.h"

#include <sys/ioctl.h>
#include <termios.h>

// Mark and space parity need CMSPAR, which not every system has: without it
// they are refused, so PARITY=M fails to configure the port (106).
#ifdef CMSPAR
constexpr tcflag_t STICK_PARITY = CMSPAR;
#else
constexpr tcflag_t STICK_PARITY = 0;
#endif

// One small setter per termios concern; each clears its whole mask first.
// Each returns false for a value it cannot express.

static void setRawMode(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Receiver on, modem status ignored, and no hang-up on close, so the line
    // levels set last still hold after the program has exited.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
}

static bool setCharacterSize(termios& t, BYTE dataBits) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8) return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[dataBits - 5];
    return true;
}

static bool setParity(termios& t, BYTE parity) {
    static const tcflag_t parityFlags[] = {
        0,                         // NOPARITY
        PARENB | PARODD,           // ODDPARITY
        PARENB,                    // EVENPARITY
        PARENB | PARODD | STICK_PARITY,  // MARKPARITY
        PARENB | STICK_PARITY,           // SPACEPARITY
    };
    if (parity >= sizeof parityFlags / sizeof parityFlags[0]) return false;
    if (parity >= MARKPARITY && STICK_PARITY == 0) return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD | STICK_PARITY)) | parityFlags[parity];
    return true;
}

// A UART sends one and a half stop bits when asked for two at 5 data bits.
static bool setStopBits(termios& t, BYTE stopBits, BYTE dataBits) {
    if (stopBits == ONE5STOPBITS && dataBits != 5) return false;
    if (stopBits > TWOSTOPBITS) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (stopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    return true;
}

// Parity errors: with checking on, a byte received with a parity error reads
// as the error character, which is always NUL here.
static bool setParityChecking(termios& t, const DCB& dcb) {
    if (dcb.fErrorChar && dcb.ErrorChar != 0) return false;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (dcb.fParity && dcb.fErrorChar) t.c_iflag |= INPCK;
    return true;
}

static bool setFlowControl(termios& t, const DCB& dcb) {
    if (dcb.fOutxDsrFlow || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fDsrSensitivity) return false;
    const bool ctsRts = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (ctsRts) t.c_cflag |= CRTSCTS;
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    return true;
}

// Reads never block: the descriptor is non-blocking and VMIN 1 makes "nothing
// waiting" EAGAIN, which keeps it apart from a hang-up (a read of 0).
static void setReadBehaviour(termios& t) {
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool termiosFromDcb(termios& t, const DCB& dcb) {
    setRawMode(t);
    setReadBehaviour(t);
    return setCharacterSize(t, dcb.ByteSize) && setParity(t, dcb.Parity) &&
           setStopBits(t, dcb.StopBits, dcb.ByteSize) && setParityChecking(t, dcb) && setFlowControl(t, dcb);
}

static bool setModemLine(int fd, int line, bool raised) {
    return ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) != -1;  // -1 is failure
}

static bool lineRaised(int fd, int line) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == -1 ? true : (lines & line) != 0;
}

// Same as Windows for the fields the program reads and writes back.
BOOL GetCommState(HANDLE handle, DCB* dcb) {
    const int fd = fdOf(handle);
    termios t{};
    if (commPortOf(handle) == nullptr || tcgetattr(fd, &t) == -1) return FALSE;  // -1 is failure
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = baudRateOf(fd, t);
    dcb->fBinary = 1;
    dcb->fParity = (t.c_iflag & INPCK) != 0;
    dcb->fErrorChar = dcb->fParity;
    dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    dcb->fRtsControl = dcb->fOutxCtsFlow           ? RTS_CONTROL_HANDSHAKE
                       : lineRaised(fd, TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                                   : RTS_CONTROL_DISABLE;
    dcb->fDtrControl = lineRaised(fd, TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb->fOutX = (t.c_iflag & IXON) != 0;
    dcb->fInX = (t.c_iflag & IXOFF) != 0;
    static const BYTE sizes[] = {5, 6, 7, 8};
    const tcflag_t size = t.c_cflag & CSIZE;
    dcb->ByteSize = sizes[size == CS5 ? 0 : size == CS6 ? 1 : size == CS7 ? 2 : 3];
    const bool mark = (t.c_cflag & STICK_PARITY) != 0;
    const bool odd = (t.c_cflag & PARODD) != 0;
    dcb->Parity = (t.c_cflag & PARENB) == 0 ? NOPARITY
                  : mark                    ? (odd ? MARKPARITY : SPACEPARITY)
                                            : (odd ? ODDPARITY : EVENPARITY);
    dcb->StopBits = (t.c_cflag & CSTOPB) == 0 ? ONESTOPBIT : dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb->XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return TRUE;
}

// Same as Windows, except that settings without a termios counterpart (DSR
// flow control, an error character other than NUL) are refused. A device
// without modem lines ignores fDtrControl and fRtsControl.
BOOL SetCommState(HANDLE handle, DCB* dcb) {
    const int fd = fdOf(handle);
    termios t{};
    if (commPortOf(handle) == nullptr || tcgetattr(fd, &t) == -1) return FALSE;  // -1 is failure
    if (!termiosFromDcb(t, *dcb)) return FALSE;
    const bool standardRate = setStandardBaudRate(t, dcb->BaudRate);
    if (tcsetattr(fd, TCSANOW, &t) == -1) return FALSE;  // -1 is failure
    if (!standardRate && !setCustomBaudRate(fd, dcb->BaudRate)) return FALSE;
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE) setModemLine(fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE);
    setModemLine(fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    return TRUE;
}

// Same as Windows: ReadFile and WriteFile apply them.
BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    CommPort* port = commPortOf(handle);
    if (port == nullptr) return FALSE;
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
