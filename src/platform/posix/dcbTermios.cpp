// The mapping of a DCB record's line format onto termios and back. Each
// concern has one small setter, which clears its whole mask first, and the
// data-bits, parity and stop-bit tables serve both directions.
#include "dcbTermios.h"

#include <cstddef>

// Mark and space parity need CMSPAR, which not every system has: without it
// they are refused, so PARITY=M fails to configure the port (106).
#ifdef CMSPAR
constexpr tcflag_t STICK_PARITY = CMSPAR;
#else
constexpr tcflag_t STICK_PARITY = 0;
#endif

// Indexed by data bits less 5.
static const tcflag_t CHARACTER_SIZES[] = {CS5, CS6, CS7, CS8};
// Indexed by the DCB parity code: none, odd, even, mark, space.
static const tcflag_t PARITIES[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | STICK_PARITY, PARENB | STICK_PARITY};
constexpr tcflag_t PARITY_MASK = PARENB | PARODD | STICK_PARITY;
// Indexed by the DCB stop-bit code: one, one and a half, two. A UART sends
// one and a half stop bits when asked for two at 5 data bits, so CSTOPB reads
// back as one and a half there, and as two otherwise.
static const tcflag_t STOP_BITS[] = {0, CSTOPB, CSTOPB};

// The first index of `table` holding `flags`; 0 when none does.
template <std::size_t N>
static BYTE indexOf(const tcflag_t (&table)[N], tcflag_t flags) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == flags) return static_cast<BYTE>(i);
    return 0;
}

static void setRawMode(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Receiver on, modem status ignored, and no hang-up on close, so the line
    // levels set last still hold after the program has exited.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
}

// Reads never block: the descriptor is non-blocking and VMIN 1 makes "nothing
// waiting" EAGAIN, which keeps it apart from a hang-up (a read of 0).
static void setReadBehaviour(termios& t) {
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The setters below return false for a value termios cannot express.

static bool setCharacterSize(termios& t, BYTE dataBits) {
    if (dataBits < 5 || dataBits > 8) return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CHARACTER_SIZES[dataBits - 5];
    return true;
}

static bool setParity(termios& t, BYTE parity) {
    if (parity >= sizeof PARITIES / sizeof PARITIES[0]) return false;
    if (parity >= MARKPARITY && STICK_PARITY == 0) return false;
    t.c_cflag = (t.c_cflag & ~PARITY_MASK) | PARITIES[parity];
    return true;
}

static bool setStopBits(termios& t, BYTE stopBits, BYTE dataBits) {
    if (stopBits >= sizeof STOP_BITS / sizeof STOP_BITS[0]) return false;
    if (stopBits == ONE5STOPBITS && dataBits != 5) return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSTOPB)) | STOP_BITS[stopBits];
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

// No flow control: the program asks for none, and the modem lines are only
// raised or lowered.
static bool setFlowControl(termios& t, const DCB& dcb) {
    if (dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fOutX || dcb.fInX ||
        dcb.fDtrControl > DTR_CONTROL_ENABLE || dcb.fRtsControl > RTS_CONTROL_ENABLE)
        return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    return true;
}

bool termiosFromDcb(termios& t, const DCB& dcb) {
    setRawMode(t);
    setReadBehaviour(t);
    return setCharacterSize(t, dcb.ByteSize) && setParity(t, dcb.Parity) &&
           setStopBits(t, dcb.StopBits, dcb.ByteSize) && setParityChecking(t, dcb) && setFlowControl(t, dcb);
}

tcflag_t lineFormatOf(const termios& t) { return t.c_cflag & (CSIZE | PARITY_MASK | CSTOPB); }

void dcbFromTermios(DCB& dcb, const termios& t) {
    dcb.fBinary = 1;
    dcb.fParity = (t.c_iflag & INPCK) != 0;
    dcb.fErrorChar = dcb.fParity;
    dcb.ByteSize = static_cast<BYTE>(5 + indexOf(CHARACTER_SIZES, t.c_cflag & CSIZE));
    dcb.Parity = indexOf(PARITIES, t.c_cflag & PARITY_MASK);
    const BYTE stopBits = indexOf(STOP_BITS, t.c_cflag & CSTOPB);
    dcb.StopBits = stopBits == ONE5STOPBITS && dcb.ByteSize != 5 ? static_cast<BYTE>(TWOSTOPBITS) : stopBits;
}
