// The POSIX serial services on a pseudo-terminal, read back through termios.
#include "platform/platform.h"
#include "platform/posix/handles.h"
#include "report/notes.h"

#include "devsim.h"
#include "emulated.h"
#include "kit/dcb.h"
#include "kit/directory.h"
#include "kit/fill.h"
#include "kit/player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using kit::lineSettings;

const COMMTIMEOUTS PROGRAMS_TIMEOUTS = kit::programsTimeouts();

HANDLE openPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class PosixComm : public testing::Test {
protected:
    void SetUp() override {
        port = openPort(device.path());
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        endPlay();
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    termios current() const {
        termios t{};
        EXPECT_EQ(tcgetattr(fdOf(port), &t), 0);
        return t;
    }
    // Plays `script` until the port closes or the test ends.
    void play(const devsim::Script& script) { player.emplace(device, script); }
    void endPlay() { player.reset(); }
    devsim::PtyDevice device;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::optional<kit::Player> player;
};

// A pseudo-terminal keeps the speed and the raw mode; the format is checked
// on the mapping (dcbTermios), since Linux forces 8 bits and no parity here.
TEST_F(PosixComm, SpeedsAndRawModeReachTheDevice) {
    for (const DWORD baud : {150u, 2400u, 9600u, 115200u, 12345u}) {
        SCOPED_TRACE(baud);
        if (baud == 12345u) SKIP_UNDER_EMULATOR("TCSETS2 (a non-standard rate)");
        DCB dcb = lineSettings(baud);
        ASSERT_TRUE(SetCommState(port, &dcb));
        const termios t = current();
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cflag & HUPCL, 0u);
        DCB readBack{};
        ASSERT_TRUE(GetCommState(port, &readBack));
        EXPECT_EQ(readBack.DCBlength, sizeof(DCB));
        EXPECT_EQ(readBack.BaudRate, baud);
    }
}

// What the program never asks for is refused, and the line stays as it was.
TEST_F(PosixComm, RefusedSettingsLeaveTheLineAsItWas) {
    DCB dcb = lineSettings(9600, 8, NOPARITY, TWOSTOPBITS);
    ASSERT_TRUE(SetCommState(port, &dcb));
    DCB flow = lineSettings(19200);
    flow.fOutxCtsFlow = 1;
    for (DCB refused : {lineSettings(149), lineSettings(115201), lineSettings(230400), flow}) {
        SCOPED_TRACE(refused.BaudRate);
        EXPECT_FALSE(SetCommState(port, &refused));
        EXPECT_EQ(lastFailureNote(), std::vector<std::string>{device.path() + ": no such line settings here"});
        DCB back{};
        ASSERT_TRUE(GetCommState(port, &back));
        EXPECT_EQ(back.BaudRate, 9600u);
        EXPECT_EQ(back.StopBits, TWOSTOPBITS);
        EXPECT_FALSE(back.fOutxCtsFlow);
    }
}

// A pseudo-terminal takes no format but its own (Linux keeps 8 data bits and
// no parity), as a virtual port does on Windows: each is accepted. A port of
// a driver that does the same is refused, as the fault tests show through a
// seam. Each on a fresh device: a request that changes nothing the device
// takes fails with EINVAL.
TEST(PosixCommFormat, APseudoTerminalTakesEveryFormat) {
    for (const int dataBits : {5, 6, 7, 8}) {
        SCOPED_TRACE(dataBits);
        devsim::PtyDevice device;
        const HANDLE port = openPort(device.path());
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb = lineSettings(9600, static_cast<BYTE>(dataBits), EVENPARITY, ONESTOPBIT);
        EXPECT_TRUE(SetCommState(port, &dcb));
        CloseHandle(port);
    }
}

// With nothing received, a read sleeps until the tick count moves on rather
// than return at once: a caller that looks at its millisecond clock between
// reads sees every tick as it would polling, without a busy core.
TEST_F(PosixComm, AReadWithNothingReceivedReturnsAtTheNextTick) {
    COMMTIMEOUTS timeouts = PROGRAMS_TIMEOUTS;
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    constexpr int READS = 100;
    int early = 0;
    const DWORD start = GetTickCount();
    for (int i = 0; i < READS; ++i) {
        const DWORD before = GetTickCount();
        std::uint8_t byte = 0;
        DWORD count = 99;
        ASSERT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
        ASSERT_EQ(count, 0u);
        early += GetTickCount() == before ? 1 : 0;
    }
    EXPECT_EQ(early, 0) << "reads that returned before the tick moved on";
    // A tick a read, on a loaded machine up to four: not the ten of a wait
    // that overshoots the tick.
    EXPECT_LT(GetTickCount() - start, 4u * READS);
}

// The capture's wait for its next limit: on a silent line it ends at the
// tick asked for and not before; a byte ends it at once, also one that
// ReadFile has taken in already; a tick that has come ends it at once.
TEST_F(PosixComm, AWaitForThePortEndsAtItsTickOrAtAByte) {
    DCB dcb = lineSettings(9600);
    ASSERT_TRUE(SetCommState(port, &dcb));
    COMMTIMEOUTS timeouts = PROGRAMS_TIMEOUTS;
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    EXPECT_FALSE(byteWaiting(port)) << "a silent line";
    const DWORD silentUntil = GetTickCount() + 300;
    awaitPortUntilTick(port, silentUntil);
    EXPECT_GE(static_cast<std::int32_t>(GetTickCount() - silentUntil), 0) << "woke before its tick";
    EXPECT_LT(static_cast<std::int32_t>(GetTickCount() - silentUntil), 200) << "slept on past its tick";

    const DWORD came = GetTickCount();
    awaitPortUntilTick(port, came);
    awaitPortUntilTick(port, came - 5);
    EXPECT_LT(GetTickCount() - came, 200u) << "a tick that has come";

    devsim::Script script;
    script.stream = {'a', 'b'};
    script.streamDelayMs = 50;
    play(script);
    const DWORD farAway = GetTickCount() + 20000;
    awaitPortUntilTick(port, farAway);
    EXPECT_GT(static_cast<std::int32_t>(farAway - GetTickCount()), 19000) << "a byte ends the wait";
    EXPECT_TRUE(byteWaiting(port)) << "a byte that has come";
    std::uint8_t byte = 0;
    DWORD count = 0;
    usleep(100000);  // both bytes have come, and the read takes both in
    ASSERT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(byteWaiting(port)) << "the byte that the read took in";
    const DWORD taken = GetTickCount();
    awaitPortUntilTick(port, taken + 20000);
    EXPECT_LT(GetTickCount() - taken, 200u) << "the byte that the read took in is waiting";
}

TEST_F(PosixComm, ReadsTellAVanishedDeviceFromSilence) {
    DCB dcb = lineSettings(9600);
    ASSERT_TRUE(SetCommState(port, &dcb));
    COMMTIMEOUTS timeouts = PROGRAMS_TIMEOUTS;
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    std::uint8_t byte = 0;
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(port, &byte, 0, &count, nullptr));
    EXPECT_EQ(count, 0u) << "nothing asked, nothing read";
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);

    devsim::Script script;
    script.stream = {0x00, 0x11, 0x13, 0x03, 0x0D, 0xFF};
    script.streamDelayMs = 0;
    script.closeAfterMs = 200;
    play(script);
    devsim::Bytes received;
    BOOL ok = TRUE;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
        ok = ReadFile(port, &byte, 1, &count, nullptr);
        if (!ok) break;
        if (count == 1) received.push_back(byte);
    }
    endPlay();
    EXPECT_EQ(received, script.stream);
    EXPECT_FALSE(ok) << "a read after the device vanished must fail";
}

// Reads that return what is there, else the first byte within a total
// timeout, and a total write timeout: what the program sets.
TEST_F(PosixComm, OnlyTheProgramsTimeoutsAreTaken) {
    struct Row {
        const char* name;
        COMMTIMEOUTS timeouts;
        bool taken;
    };
    const Row rows[] = {
        {"the program's", PROGRAMS_TIMEOUTS, true},
        {"a longest write", {MAXDWORD, MAXDWORD, 1, 0, 0x7FFFFFFF}, true},
        {"a longest read wait", {MAXDWORD, MAXDWORD, 0x7FFFFFFF, 0, 100}, true},
        {"reads that return at once", {MAXDWORD, 0, 0, 0, 100}, false},
        {"a read total timeout alone", {0, 0, 100, 0, 100}, false},
        {"a read timeout per byte", {MAXDWORD, 10, 1, 0, 100}, false},
        {"an interval timeout", {50, MAXDWORD, 1, 0, 100}, false},
        {"a read that waits for ever", {MAXDWORD, MAXDWORD, 0, 0, 100}, false},
        {"a read wait past 2^31 ms", {MAXDWORD, MAXDWORD, 0x80000000u, 0, 100}, false},
        {"a write timeout per byte", {MAXDWORD, MAXDWORD, 1, 10, 100}, false},
        {"writes without a limit", {MAXDWORD, MAXDWORD, 1, 0, 0}, false},
        {"a write limit past 2^31 ms", {MAXDWORD, MAXDWORD, 1, 0, 0x80000000u}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        COMMTIMEOUTS timeouts = row.timeouts;
        EXPECT_EQ(SetCommTimeouts(port, &timeouts), row.taken ? TRUE : FALSE);
        if (!row.taken) {
            EXPECT_EQ(lastFailureNote(), std::vector<std::string>{device.path() + ": no such timeouts here"});
        }
    }
}

// As on Windows: a write that runs out of its total timeout succeeds with
// nothing written (the program then reports 103).
TEST_F(PosixComm, AWriteToADeviceThatTakesNothingEndsAtItsTimeout) {
    COMMTIMEOUTS timeouts = kit::programsTimeouts(200);
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    kit::fillUntilFull(fdOf(port));
    const char byte = 'z';
    DWORD written = 99;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(WriteFile(port, &byte, 1, &written, nullptr));
    const DWORD took = GetTickCount() - start;
    EXPECT_EQ(written, 0u);
    EXPECT_GE(took, 190u);
    EXPECT_LT(took, 5000u);

    devsim::Script script;  // takes everything in
    play(script);
    EXPECT_TRUE(WriteFile(port, &byte, 1, &written, nullptr));
    EXPECT_EQ(written, 1u) << "once the device takes bytes again";
}

// A pseudo-terminal has no modem lines; there are no other functions.
TEST_F(PosixComm, LineFunctions) {
    for (const DWORD modemLine : {SETRTS, CLRRTS, SETDTR, CLRDTR}) EXPECT_FALSE(EscapeCommFunction(port, modemLine));
    for (const DWORD other : {0, 1, 2, 7, 8, 9, 99}) EXPECT_FALSE(EscapeCommFunction(port, other));
}

// Bytes that came before a purge are gone, also those ReadFile had already
// taken from the device into its buffer.
TEST_F(PosixComm, PurgeDropsWhatHadArrived) {
    DCB dcb = lineSettings(9600);
    ASSERT_TRUE(SetCommState(port, &dcb));
    COMMTIMEOUTS atOnce = PROGRAMS_TIMEOUTS;
    ASSERT_TRUE(SetCommTimeouts(port, &atOnce));
    devsim::Script script;
    script.stream = {'a', 'b', 'c', 'd'};
    script.streamDelayMs = 0;
    play(script);
    char byte = 0;
    DWORD count = 0;
    for (const DWORD start = GetTickCount(); count == 0 && GetTickCount() - start < 2000;)
        ASSERT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(byte, 'a');
    usleep(200000);  // the rest has surely arrived
    EXPECT_TRUE(PurgeComm(port, PURGE_TXCLEAR));
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 1u) << "a purge of the sending side keeps what was received";
    EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
}

// A file is no serial device: every communications service refuses it.
TEST(PosixCommOnAFile, SerialServicesRefuseIt) {
    const std::string directory = kit::newDirectory("comm");
    const std::string path = directory + "/plain";
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    const HANDLE file = openPort(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DCB dcb{};
    COMMTIMEOUTS timeouts = PROGRAMS_TIMEOUTS;
    const std::vector<std::string> notAPort{path + ": not a serial port (not a terminal)"};
    EXPECT_FALSE(GetCommState(file, &dcb));
    EXPECT_EQ(lastFailureNote(), notAPort);
    EXPECT_FALSE(SetCommState(file, &dcb));
    EXPECT_FALSE(SetCommTimeouts(file, &timeouts));
    EXPECT_EQ(lastFailureNote(), notAPort);
    EXPECT_FALSE(PurgeComm(file, PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_FALSE(EscapeCommFunction(file, SETRTS));
    CloseHandle(file);
    kit::removeDirectory(directory);
}

// Root passes TIOCEXCL, so the flag itself is read back, through a second
// descriptor opened first: it must not outlive the handle, or the next
// ordinary user of the port is shut out.
TEST(PosixCommExclusive, ExclusiveUseEndsWithTheHandle) {
    SKIP_UNDER_EMULATOR("TIOCGEXCL");
    devsim::PtyDevice device;
    const int observer = open(device.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(observer, -1);
    const HANDLE port = openPort(device.path());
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
        openPort(device.path());
        std::exit(106);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 106);
    int exclusive = 1;
    ASSERT_EQ(ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(observer);
}

}  // namespace
