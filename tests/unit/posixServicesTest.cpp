// The POSIX layer's Windows services beyond what one capture run uses:
// creation modes and share modes, files read and written through handles,
// the serial services on a handle that is no terminal, flow control, purging
// and the transfer timeouts.
#include "platform/posix/dcbTermios.h"
#include "platform/posix/handles.h"

#include "devsim.h"
#include "emulated.h"
#include "kit/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test works in a directory of its own, so a plain name such as "data" meets no file from
// another test.
class PosixFileHandles : public testing::Test {
protected:
    void SetUp() override { directory = kit::newDirectory("services"); }
    void TearDown() override { kit::removeDirectory(directory); }
    // Inside the fixture this name hides the system call, which is why the body writes through
    // ::write. A failed ASSERT here returns from this helper only; the test itself goes on.
    void write(const std::string& name, const std::string& text) const {
        const int fd = open((directory + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string directory;
};

TEST_F(PosixFileHandles, CreationModesAsOnWindows) {
    struct Row {
        const char* name;
        DWORD creation;
        bool exists;  // before the call, holding "old"
        bool opens;
        const char* after;  // the file's content after the call; nullptr: no file
    };
    // The last two rows pass 0 and 6, just outside the five creation modes, which run from
    // CREATE_NEW (1) to TRUNCATE_EXISTING (5). Both must be refused and leave the existing text
    // alone.
    const Row rows[] = {
        {"create-new-missing", CREATE_NEW, false, true, ""},
        {"create-new-existing", CREATE_NEW, true, false, "old"},
        {"create-always", CREATE_ALWAYS, true, true, ""},
        {"open-existing", OPEN_EXISTING, true, true, "old"},
        {"open-existing-missing", OPEN_EXISTING, false, false, nullptr},
        {"open-always-existing", OPEN_ALWAYS, true, true, "old"},
        {"open-always-missing", OPEN_ALWAYS, false, true, ""},
        {"truncate-existing", TRUNCATE_EXISTING, true, true, ""},
        {"truncate-missing", TRUNCATE_EXISTING, false, false, nullptr},
        {"no-such-mode", 0, true, false, "old"},
        {"no-such-mode-either", 6, true, false, "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is named after its row, so what one row creates or truncates cannot change the
        // starting state of another.
        const std::string path = directory + "/" + row.name;
        if (row.exists) write(row.name, "old");
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, row.creation, 0, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        // A refused open must also leave nothing behind: for "open-existing-missing" the path
        // still has to be absent afterwards, not present and empty.
        if (row.after == nullptr)
            EXPECT_NE(access(path.c_str(), F_OK), 0);
        else
            EXPECT_EQ(kit::fileText(path), row.after);
    }
}

TEST_F(PosixFileHandles, HandlesReadAndWriteAsAskedAndShareWhenAllowed) {
    write("data", "0123456789");
    const std::string path = directory + "/data";
    // The 1 is the share mode for shared reading. Both this open and the next must pass it to be
    // open together.
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, 1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const HANDLE second = CreateFileA(path.c_str(), GENERIC_READ, 1, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE) << "a shared open admits another";
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

    char buffer[16] = {};
    // No read below can yield 99, so a count that comes out right was stored by ReadFile and not
    // left from here.
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(reader, buffer, 4, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "0123");
    // Asks for 16 bytes where 6 of the 10 remain: the short read succeeds with count 6. The read
    // after it, at the end of the file, succeeds too, with count 0.
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "456789");
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u) << "at the end";
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr)) << "opened for reading only";
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_FALSE(CloseHandle(reader)) << "closed already";

    // Share mode 0 asks for exclusive use, so this comes after both reading handles are closed.
    const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &count, nullptr)) << "opened for writing only";
    // OPEN_EXISTING keeps the content and writing starts at offset 0, so "ab" replaces "01" and
    // the other eight digits stay.
    EXPECT_TRUE(WriteFile(writer, "ab", 2, &count, nullptr));
    EXPECT_EQ(count, 2u);
    CloseHandle(writer);
    EXPECT_EQ(kit::fileText(path), "ab23456789");
}

// A file is no serial device: every communications service refuses it.
TEST_F(PosixFileHandles, SerialServicesRefuseAFile) {
    write("plain", "");
    // Opened for both reading and writing, so the refusals below come from the kind of file and
    // not from a missing access right.
    const HANDLE file = CreateFileA((directory + "/plain").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    EXPECT_FALSE(GetCommState(file, &dcb));
    EXPECT_FALSE(SetCommState(file, &dcb));
    EXPECT_FALSE(SetCommTimeouts(file, &timeouts));
    EXPECT_FALSE(PurgeComm(file, PURGE_RXCLEAR | PURGE_TXCLEAR));
    EXPECT_FALSE(EscapeCommFunction(file, SETRTS));
    CloseHandle(file);
}

// The base that tests vary: 9600 baud, 8 data bits, no parity, one stop bit, DTR and RTS on, no
// flow control. Everything else stays zero, including XonChar and XoffChar, so a test that checks
// those sets them itself.
DCB rawLine() {
    DCB dcb{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
}

TEST(PosixCommFlow, FlowControlAndParityCheckingBecomeTermiosFlags) {
    struct Row {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each gets a fresh
        // rawLine() and changes only what its row is about.
        void (*change)(DCB&);
        bool accepted;
        tcflag_t cflag;  // of CRTSCTS
        tcflag_t iflag;  // of IXON, IXOFF, INPCK
    };
    // CTS flow and the RTS handshake each lead to the same CRTSCTS flag. INPCK takes fParity and
    // fErrorChar together, and an ErrorChar other than NUL is refused even with fParity off. In
    // refused rows the two flag columns are not looked at.
    const Row rows[] = {
        {"none", [](DCB&) {}, true, 0, 0},
        {"cts", [](DCB& d) { d.fOutxCtsFlow = 1; }, true, CRTSCTS, 0},
        {"rts handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, true, CRTSCTS, 0},
        {"xon/xoff out", [](DCB& d) { d.fOutX = 1; }, true, 0, IXON},
        {"xon/xoff in", [](DCB& d) { d.fInX = 1; }, true, 0, IXOFF},
        {"parity checked", [](DCB& d) { d.fParity = 1, d.fErrorChar = 1; }, true, 0, INPCK},
        {"parity without its error character", [](DCB& d) { d.fParity = 1; }, true, 0, 0},
        {"error character other than NUL", [](DCB& d) { d.fErrorChar = 1, d.ErrorChar = '?'; }, false, 0, 0},
        {"dsr flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, false, 0, 0},
        {"dtr handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, false, 0, 0},
        {"dsr sensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DCB dcb = rawLine();
        // Set in every row, because the two control characters must reach c_cc even when neither
        // direction uses XON/XOFF.
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        row.change(dcb);
        termios t{};
        // Starts with every examined flag on, so a row that expects 0 proves that termiosFromDcb
        // clears the flag; from a zeroed termios it would pass without that.
        t.c_iflag = IXON | IXOFF | INPCK;
        t.c_cflag = CRTSCTS;
        ASSERT_EQ(termiosFromDcb(t, dcb), row.accepted);
        if (!row.accepted) continue;
        EXPECT_EQ(t.c_cflag & CRTSCTS, row.cflag);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), row.iflag);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
}

// Opens the pseudo-terminal for exclusive use and puts it into the rawLine() state. Tests that
// need a talking or listening device start the player thread with play(); the others face a silent
// one.
class PosixPort : public testing::Test {
protected:
    void SetUp() override {
        port = open(GENERIC_READ | GENERIC_WRITE, 0);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DCB dcb = rawLine();
        ASSERT_TRUE(SetCommState(port, &dcb));
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    HANDLE open(DWORD access, DWORD shareMode) const {
        return CreateFileA(device.path().c_str(), access, shareMode, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // Plays `script` until the port closes or the test ends.
    void play(devsim::Script script) {
        // The script is captured by copy because the thread outlives this call. Call it once per
        // test: assigning to a thread that is still joinable ends the process. The thread writes
        // `session`, so read that only after endPlay().
        player = std::thread([this, script] { session = device.play(script, stop); });
    }
    // The flag must be set before the join, or the join could wait for a script that has no other
    // reason to end. A second call does no harm, since the thread is then no longer joinable.
    void endPlay() {
        stop = true;
        if (player.joinable()) player.join();
    }
    // Runs after TearDown has closed the port. The join must happen before the members go, because
    // the player uses device, stop and session, and destroying a joinable thread would end the
    // process.
    ~PosixPort() override { endPlay(); }
    devsim::PtyDevice device;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop{false};
    std::thread player;
    devsim::Session session;
};

TEST_F(PosixPort, FlowControlStopBitsAndRefusalsReadBack) {
    DCB dcb = rawLine();
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    ASSERT_TRUE(SetCommState(port, &dcb));
    // Apart from DSR flow this is the plain rawLine(), with one stop bit. Had any of it been
    // applied before the refusal, the two stop bits and flow control read back below would be
    // gone.
    DCB refused = rawLine();
    refused.fOutxDsrFlow = 1;
    EXPECT_FALSE(SetCommState(port, &refused));

    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back)) << "the refused settings left the line as it was";
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
    EXPECT_EQ(back.BaudRate, 9600u);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    EXPECT_TRUE(back.fOutxCtsFlow);
    EXPECT_EQ(back.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_TRUE(back.fOutX);
    EXPECT_TRUE(back.fInX);
    EXPECT_EQ(back.XonChar, 0x11);
    EXPECT_EQ(back.XoffChar, 0x13);
}

// A pseudo-terminal has no modem lines but takes a break; nothing takes an
// unknown function.
TEST_F(PosixPort, LineFunctions) {
    for (const DWORD modemLine : {SETRTS, CLRRTS, SETDTR, CLRDTR}) EXPECT_FALSE(EscapeCommFunction(port, modemLine));
    EXPECT_FALSE(EscapeCommFunction(port, 99));
    // Placed after the refusals, so those are checked even where the break is skipped.
    SKIP_UNDER_EMULATOR("TIOCSBRK and TIOCCBRK (a break)");
    EXPECT_TRUE(EscapeCommFunction(port, SETBREAK));
    EXPECT_TRUE(EscapeCommFunction(port, CLRBREAK));
}

TEST_F(PosixPort, SharedOpensAdmitEachOther) {
    // The fixture's handle has share mode 0 and would keep the shared opens out. Storing the new
    // handle in `port` lets TearDown close it.
    CloseHandle(port);
    port = open(GENERIC_READ | GENERIC_WRITE, 1);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    const HANDLE another = open(GENERIC_READ | GENERIC_WRITE, 1);
    EXPECT_NE(another, INVALID_HANDLE_VALUE);
    if (another != INVALID_HANDLE_VALUE) CloseHandle(another);
}

// Bytes that came before a purge are gone, also those ReadFile had already
// taken from the device into its buffer.
TEST_F(PosixPort, PurgeDropsWhatHadArrived) {
    // An interval of MAXDWORD with both read totals 0 makes ReadFile return at once with whatever
    // is there, even nothing. The final 100 limits writes, in milliseconds.
    COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &atOnce));
    devsim::Script script;
    script.stream = {'a', 'b', 'c', 'd'};
    script.streamDelayMs = 0;
    play(script);
    char byte = 0;
    DWORD count = 0;
    // Reads succeed with count 0 until 'a' arrives, hence the polling, for at most 2 seconds. The
    // unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    for (const DWORD start = GetTickCount(); count == 0 && GetTickCount() - start < 2000;)
        ASSERT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(byte, 'a');
    usleep(200000);  // the rest has surely arrived
    EXPECT_TRUE(PurgeComm(port, PURGE_TXCLEAR));
    // Takes 'b' and leaves 'c' and 'd', so the receive purge that follows has something to drop.
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 1u) << "a purge of the sending side keeps what was received";
    EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    EXPECT_TRUE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
}

TEST_F(PosixPort, AReadWaitsItsTotalTimeoutForTheFirstByte) {
    // The total read timeout is the multiplier times the bytes asked for plus the constant, here 0
    // * 8 + 150 ms.
    COMMTIMEOUTS waiting{0, 0, 150, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &waiting));
    char bytes[8] = {};
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(port, bytes, 0, &count, nullptr));
    EXPECT_EQ(count, 0u) << "nothing asked, nothing read, no wait";
    DWORD start = GetTickCount();
    EXPECT_TRUE(ReadFile(port, bytes, sizeof bytes, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_GE(GetTickCount() - start, 140u) << "a silent device: the whole timeout";
    // Not the "return at once" form when a total timeout comes with it.
    for (const COMMTIMEOUTS& form : {COMMTIMEOUTS{MAXDWORD, 0, 100, 0, 0}, COMMTIMEOUTS{MAXDWORD, 10, 0, 0, 0}}) {
        COMMTIMEOUTS timeouts = form;
        ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
        start = GetTickCount();
        // The count of 8 matters for the second form: 10 ms * 8 bytes is 80 ms, while the first
        // form waits its constant 100 ms. The lower bound of 70 serves both.
        EXPECT_TRUE(ReadFile(port, bytes, 8, &count, nullptr));
        EXPECT_EQ(count, 0u);
        EXPECT_GE(GetTickCount() - start, 70u);
    }
    ASSERT_TRUE(SetCommTimeouts(port, &waiting));

    devsim::Script script;
    script.stream = {'x', 'y'};
    script.streamDelayMs = 50;
    script.streamRate = 2;  // 'y' comes half a second after 'x'
    play(script);
    COMMTIMEOUTS longer{0, 0, 5000, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &longer));
    start = GetTickCount();
    // Eight bytes are asked for and 'y' is still to come, yet the call returns with 'x' alone: the
    // timeout limits the wait for a first byte, not for a full buffer.
    EXPECT_TRUE(ReadFile(port, bytes, sizeof bytes, &count, nullptr));
    ASSERT_EQ(count, 1u) << "what arrived within the timeout";
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_LT(GetTickCount() - start, 4000u) << "returned once the first byte came";

    // A timeout past 2^31 ms is held at that, and what is waiting is read at once.
    usleep(800000);
    // For one byte this comes to 2 * 4294967295 = 8589934590 ms, more than 32 bits can hold.
    COMMTIMEOUTS huge{0, MAXDWORD, MAXDWORD, 0, 100};
    ASSERT_TRUE(SetCommTimeouts(port, &huge));
    EXPECT_TRUE(ReadFile(port, bytes, 1, &count, nullptr));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(bytes[0], 'y');
}

// As on Windows: a write that runs out of its total timeout succeeds with
// fewer bytes written than asked (the program then reports 103).
TEST_F(PosixPort, AWriteToADeviceThatTakesNothingEndsAtItsTimeout) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 200};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    // One mebibyte is far more than the terminal's queue takes while nobody reads the other side,
    // so the write has to run into its 200 ms limit.
    const std::vector<char> bytes(1 << 20, 'z');
    DWORD written = 0;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(written, bytes.size());
    EXPECT_GE(took, 190u);
    EXPECT_LT(took, 5000u);

    // For two bytes the sum is 3 * 4294967295 ms. If it wrapped to something small or negative,
    // the write could give up early.
    COMMTIMEOUTS huge{MAXDWORD, 0, 0, MAXDWORD, MAXDWORD};
    ASSERT_TRUE(SetCommTimeouts(port, &huge));
    devsim::Script script;  // takes everything in
    // Must come before the next write: bytes from the timed-out one may still fill the queue, and
    // only the player makes room.
    play(script);
    EXPECT_TRUE(WriteFile(port, "ok", 2, &written, nullptr));
    EXPECT_EQ(written, 2u) << "a timeout past 2^31 ms is held at that";
    // With both write fields 0 there is no limit, so the write below ends only because the player
    // keeps taking bytes.
    COMMTIMEOUTS none{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &none));
    EXPECT_TRUE(WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(written, bytes.size()) << "without a timeout, a write waits until all went out";
}

}  // namespace
