// The mapping of a DCB record onto termios and back.
#include "platform/posix/dcbTermios.h"

#include "kit/dcb.h"

#include <gtest/gtest.h>
#include <termios.h>

namespace {

using kit::lineSettings;

TEST(PosixDcbTermios, LineFormatsBecomeTermiosFlagsAndReadBack) {
    struct Row {
        BYTE dataBits;
        BYTE parity;
        BYTE stopBits;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
        BYTE stopBitsBack;  // CSTOPB is one and a half stop bits at 5 data bits
    };
    const Row rows[] = {
        {8, NOPARITY, ONESTOPBIT, CS8, 0, false, ONESTOPBIT},
        {7, EVENPARITY, TWOSTOPBITS, CS7, PARENB, true, TWOSTOPBITS},
        {6, ODDPARITY, ONESTOPBIT, CS6, PARENB | PARODD, false, ONESTOPBIT},
        {5, MARKPARITY, TWOSTOPBITS, CS5, PARENB | PARODD | CMSPAR, true, ONE5STOPBITS},
        {5, SPACEPARITY, ONE5STOPBITS, CS5, PARENB | CMSPAR, true, ONE5STOPBITS},
        {5, NOPARITY, ONESTOPBIT, CS5, 0, false, ONESTOPBIT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int{row.dataBits} << " " << int{row.parity} << " " << int{row.stopBits});
        termios t{};
        // Start from a cooked terminal with everything the raw mode must clear.
        t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | BRKINT | IGNPAR | PARMRK;
        t.c_oflag = OPOST;
        t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
        t.c_cflag = HUPCL | CRTSCTS | CS8 | PARENB;
        ASSERT_TRUE(termiosFromDcb(t, lineSettings(9600, row.dataBits, row.parity, row.stopBits)));
        EXPECT_EQ(t.c_cflag & CSIZE, row.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), row.parityFlags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.twoStopBits);
        EXPECT_EQ(lineFormatOf(t), row.size | row.parityFlags | (row.twoStopBits ? CSTOPB : 0));
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
        EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u) << "no hang-up on close, no flow control";
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag, tcflag_t{INPCK}) << "raw input with parity checking, no XON/XOFF";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);

        DCB back{};
        dcbFromTermios(back, t);
        EXPECT_EQ(back.ByteSize, row.dataBits);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stopBitsBack);
        EXPECT_TRUE(back.fBinary && back.fParity && back.fErrorChar);
    }
}

// Only what the program asks for: a format termios has, no flow control,
// parity errors read as NUL, the modem lines raised or lowered.
TEST(PosixDcbTermios, OtherRequestsAreRefused) {
    struct Row {
        const char* name;
        void (*change)(DCB&);
        bool accepted;
        tcflag_t iflag;  // of INPCK
    };
    const Row rows[] = {
        {"as the program asks", [](DCB&) {}, true, INPCK},
        {"lines lowered", [](DCB& d) { d.fDtrControl = DTR_CONTROL_DISABLE, d.fRtsControl = RTS_CONTROL_DISABLE; },
         true, INPCK},
        {"parity not checked", [](DCB& d) { d.fParity = 0; }, true, 0},
        {"parity without its error character", [](DCB& d) { d.fErrorChar = 0; }, true, 0},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, false, 0},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, false, 0},
        {"no such parity", [](DCB& d) { d.Parity = 5; }, false, 0},
        {"1.5 stop bits at 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }, false, 0},
        {"no such stop bits", [](DCB& d) { d.StopBits = 3; }, false, 0},
        {"error character other than NUL", [](DCB& d) { d.ErrorChar = '?'; }, false, 0},
        {"cts flow", [](DCB& d) { d.fOutxCtsFlow = 1; }, false, 0},
        {"rts handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, false, 0},
        {"rts toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, false, 0},
        {"xon/xoff out", [](DCB& d) { d.fOutX = 1; }, false, 0},
        {"xon/xoff in", [](DCB& d) { d.fInX = 1; }, false, 0},
        {"dsr flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, false, 0},
        {"dtr handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, false, 0},
        {"dsr sensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DCB dcb = lineSettings(9600);
        row.change(dcb);
        termios t{};
        t.c_iflag = IXON | IXOFF | INPCK;
        t.c_cflag = CRTSCTS;
        ASSERT_EQ(termiosFromDcb(t, dcb), row.accepted);
        if (!row.accepted) continue;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), row.iflag);
    }
}

}  // namespace
