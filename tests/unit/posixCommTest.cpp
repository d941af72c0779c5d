// The POSIX serial services on a pseudo-terminal, read back through termios.
#include "platform/posix/dcbTermios.h"
#include "platform/posix/handles.h"

#include "devsim.h"
#include "emulated.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <thread>

namespace {

DCB lineSettings(DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);

// Gives each test a fresh pseudo-terminal, opened as a port through CreateFileA. The device is a
// member, so it is destroyed after TearDown and the handle is closed while the terminal still
// exists.
class PosixComm : public testing::Test {
protected:
    void SetUp() override {
        port = CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // A fatal failure here keeps the test body from running, but TearDown still runs, which is
        // why it checks the handle.
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    // Asks the kernel through the descriptor behind the handle, so that the tests need not rely on
    // GetCommState alone. It uses EXPECT because ASSERT works only in functions returning void.
    termios current() const {
        termios t{};
        EXPECT_EQ(tcgetattr(fdOf(port), &t), 0);
        return t;
    }
    devsim::PtyDevice device;
    HANDLE port = INVALID_HANDLE_VALUE;
};

DCB lineSettings(DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    DCB dcb{};
    dcb.BaudRate = baud;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.fBinary = 1;
    // Stays on even with NOPARITY, which is why the mapping test expects INPCK in every row.
    dcb.fParity = 1;
    dcb.fErrorChar = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
}

TEST(PosixCommMapping, DcbFieldsBecomeTermiosFlags) {
    struct Row {
        BYTE dataBits;
        BYTE parity;
        BYTE stopBits;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
    };
    // Mark and space parity are both PARENB with CMSPAR; PARODD makes it mark. termios has no flag
    // for one and a half stop bits, so with five data bits that setting becomes CSTOPB, just as
    // two stop bits do.
    const Row rows[] = {
        {8, NOPARITY, ONESTOPBIT, CS8, 0, false},
        {7, EVENPARITY, TWOSTOPBITS, CS7, PARENB, true},
        {6, ODDPARITY, ONESTOPBIT, CS6, PARENB | PARODD, false},
        {5, MARKPARITY, TWOSTOPBITS, CS5, PARENB | PARODD | CMSPAR, true},
        {5, SPACEPARITY, ONE5STOPBITS, CS5, PARENB | CMSPAR, true},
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
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
        // Without HUPCL the last close does not drop the modem lines, and without CRTSCTS the
        // driver does not move RTS by itself.
        EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        // Compares the whole field, not a mask, so any input translation left over from the cooked
        // start would show.
        EXPECT_EQ(t.c_iflag, tcflag_t{INPCK}) << "raw input with parity checking";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

// Each line breaks one rule: data bits outside 5 to 8, a parity above SPACEPARITY (4), a stop
// value above TWOSTOPBITS (2). One and a half stop bits are refused with eight data bits, though
// the table above takes them with five.
TEST(PosixCommMapping, ImpossibleSettingsAreRefused) {
    termios t{};
    EXPECT_FALSE(termiosFromDcb(t, lineSettings(9600, 9, NOPARITY, ONESTOPBIT)));
    EXPECT_FALSE(termiosFromDcb(t, lineSettings(9600, 4, NOPARITY, ONESTOPBIT)));
    EXPECT_FALSE(termiosFromDcb(t, lineSettings(9600, 8, 5, ONESTOPBIT)));
    EXPECT_FALSE(termiosFromDcb(t, lineSettings(9600, 8, NOPARITY, ONE5STOPBITS)));
    EXPECT_FALSE(termiosFromDcb(t, lineSettings(9600, 8, NOPARITY, 3)));
}

// A pseudo-terminal keeps the speed and the raw mode (it forces 8 bits and
// no parity itself, so those are checked on the mapping above).
TEST_F(PosixComm, SpeedsAndRawModeReachTheDevice) {
    // The odd rate comes last because a skip returns from the test; the standard rates have been
    // checked by then.
    for (const DWORD baud : {150u, 2400u, 9600u, 115200u, 12345u}) {
        SCOPED_TRACE(baud);
        if (baud == 12345u) SKIP_UNDER_EMULATOR("TCSETS2 (a non-standard rate)");
        DCB dcb = lineSettings(baud, 8, NOPARITY, ONESTOPBIT);
        ASSERT_TRUE(SetCommState(port, &dcb));
        const termios t = current();
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cflag & HUPCL, 0u);
        DCB readBack{};
        ASSERT_TRUE(GetCommState(port, &readBack));
        EXPECT_EQ(readBack.BaudRate, baud);
    }
}

TEST_F(PosixComm, ReadsReturnAtOnceAndTellAVanishedDeviceFromSilence) {
    DCB dcb = lineSettings(9600, 8, NOPARITY, ONESTOPBIT);
    ASSERT_TRUE(SetCommState(port, &dcb));
    // MAXDWORD as the interval with both read totals at zero is the Windows setting for reads that
    // return at once with whatever has arrived. The 100 is the constant part of the write timeout,
    // in milliseconds.
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    std::uint8_t byte = 0;
    // Starts at 99 so that the zero expected below must have been written by ReadFile.
    DWORD count = 99;
    const DWORD before = GetTickCount();
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_LT(GetTickCount() - before, 50u);

    devsim::Script script;
    // Includes values on which a cooked terminal would act, such as 11 and 13 for flow control and
    // 0D, which ICRNL turns into a line feed. They must arrive unchanged.
    script.stream = {0x00, 0x11, 0x13, 0x03, 0x0D, 0xFF};
    script.streamDelayMs = 0;
    script.closeAfterMs = 200;
    std::atomic<bool> stop{false};
    std::thread player([&] { device.play(script, stop); });
    devsim::Bytes received;
    BOOL ok = TRUE;
    // Polls without a pause, as each read returns at once. The loop normally ends with the first
    // failing read after the device closes; the 5000 ms merely keep a missed hang-up from blocking
    // the test. Subtracting unsigned ticks stays right when the counter wraps.
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
        ok = ReadFile(port, &byte, 1, &count, nullptr);
        if (!ok) break;
        if (count == 1) received.push_back(byte);
    }
    // Set before the join, to ask the player to end even if the loop ran into its time limit. The
    // thread uses script and stop by reference, so it must be joined before they go out of scope.
    stop = true;
    player.join();
    EXPECT_EQ(received, script.stream);
    EXPECT_FALSE(ok) << "a read after the device vanished must fail";
}

TEST_F(PosixComm, APortInUseCannotBeOpenedAgain) {
    // The fixture already holds the port, so the refusal applies within one process too.
    EXPECT_EQ(CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// Root passes TIOCEXCL, so the flag itself is read back, through a second
// descriptor opened first: it must not outlive the handle, or the next
// ordinary user of the port is shut out.
TEST(PosixCommExclusive, ExclusiveUseEndsWithTheHandle) {
    SKIP_UNDER_EMULATOR("TIOCGEXCL");
    devsim::PtyDevice device;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int observer = open(device.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(observer, -1);
    const HANDLE port =
        CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    int exclusive = 0;
    ASSERT_EQ(ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "in use";
    CloseHandle(port);
    ASSERT_EQ(ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "after CloseHandle";
    close(observer);
}

// A failure while the port is set up ends the process with the port still
// open: the process end must give up exclusive use too.
TEST(PosixCommExclusive, ExclusiveUseEndsWithTheProcess) {
    SKIP_UNDER_EMULATOR("TIOCGEXCL");
    devsim::PtyDevice device;
    const int observer = open(device.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(observer, -1);
    const pid_t child = fork();
    if (child == 0) {
        // The handle is dropped without CloseHandle, so only the end of the process can release
        // the port. std::exit still runs the registered exit handlers, which _exit would skip.
        CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        std::exit(106);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 106);
    // Starts at the wrong answer, so the ioctl itself must have written the 0.
    int exclusive = 1;
    ASSERT_EQ(ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(observer);
}

TEST(PosixFiles, CreateAlwaysEmptiesAndWritesBytes) {
    char name[] = "/tmp/pelikord-file-XXXXXX";
    // mkstemp creates the file as well as its name; the descriptor is not needed and is closed at
    // once.
    close(mkstemp(name));
    const HANDLE first = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(first, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    // Exclusive use has to be won before the file is emptied, or a refused open would still wipe
    // the three bytes its holder wrote.
    EXPECT_EQ(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE)
        << "a file in exclusive use is neither opened nor emptied";
    CloseHandle(first);
    // The size of 0 checked below is the work of this open, as the first one left three bytes
    // behind.
    const HANDLE second = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
    struct stat status {};
    stat(name, &status);
    EXPECT_EQ(status.st_size, 0);
    unlink(name);
}

}  // namespace
