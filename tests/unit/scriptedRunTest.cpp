// The whole run on the scripted services: what goes to the port's settings
// and lines, and in which order the steps happen.
#include "scripted/scriptedRun.h"

#include "platform/ports.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

using scripted::Arrival;
using scripted::Bytes;
using scripted::Call;
using scripted::callsOf;
using scripted::ProgramRun;
using scripted::Script;
using scripted::Service;

std::ptrdiff_t indexOf(const ProgramRun& run, const Call* call) { return call - run.calls.data(); }

TEST(ScriptedRun, LineSettingsFromTheWords) {
    struct Row {
        const char* words;
        DWORD baud;
        BYTE dataBits;
        BYTE parity;
        BYTE stopBits;
    };
    const Row rows[] = {
        {"", 9600, 8, NOPARITY, ONESTOPBIT},
        {"BAUD=2400 DATA=7 PARITY=E STOP=2", 2400, 7, EVENPARITY, TWOSTOPBITS},
        {"baud=115200 data=5 parity=odd stop=1", 115200, 5, ODDPARITY, ONESTOPBIT},
        {"BAUD=150 DATA=6 PARITY=M STOP=2", 150, 6, MARKPARITY, TWOSTOPBITS},
    };
    const DCB before = scripted::currentLineState();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        const ProgramRun run = scripted::runProgram(std::string(row.words) + " RUNTIME=5", Script{});
        EXPECT_EQ(run.code, 1);
        const auto states = callsOf(run, Service::SetCommState);
        ASSERT_EQ(states.size(), 1u);
        const DCB& dcb = states[0]->dcb;
        EXPECT_EQ(states[0]->handle, run.port);
        EXPECT_EQ(dcb.BaudRate, row.baud);
        EXPECT_EQ(dcb.ByteSize, row.dataBits);
        EXPECT_EQ(dcb.Parity, row.parity);
        EXPECT_EQ(dcb.StopBits, row.stopBits);
        // Both lines on while in use (the default); no flow control.
        EXPECT_EQ(dcb.fDtrControl, DWORD{DTR_CONTROL_ENABLE});
        EXPECT_EQ(dcb.fRtsControl, DWORD{RTS_CONTROL_ENABLE});
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.fParity, 1u);
        EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        EXPECT_EQ(dcb.fDsrSensitivity, 0u);
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        EXPECT_EQ(dcb.fErrorChar, 1u);
        EXPECT_EQ(dcb.fNull, 0u);
        EXPECT_EQ(dcb.fAbortOnError, 0u);
        // The rest is the port's own state, handed back as it came.
        EXPECT_EQ(dcb.DCBlength, before.DCBlength);
        EXPECT_EQ(dcb.fTXContinueOnXoff, before.fTXContinueOnXoff);
        EXPECT_EQ(dcb.XonLim, before.XonLim);
        EXPECT_EQ(dcb.XoffLim, before.XoffLim);
        EXPECT_EQ(dcb.XonChar, before.XonChar);
        EXPECT_EQ(dcb.XoffChar, before.XoffChar);
        EXPECT_EQ(dcb.ErrorChar, before.ErrorChar);
        EXPECT_EQ(dcb.EofChar, before.EofChar);
        EXPECT_EQ(dcb.EvtChar, before.EvtChar);
    }
}

// Every RTS value against every DTR value, so that neither line can take
// the other's mode or level.
TEST(ScriptedRun, LineLevelsInUseAndAfter) {
    struct Mode {
        const char* value;
        bool inUse;
        bool after;
    };
    const Mode modes[] = {
        {"0", false, false}, {"1", true, true},   {"00", false, false},
        {"01", false, true}, {"10", true, false}, {"11", true, true},
    };
    for (const Mode& rts : modes)
        for (const Mode& dtr : modes) {
            const std::string words = std::string("RUNTIME=5 RTS=") + rts.value + " DTR=" + dtr.value;
            SCOPED_TRACE(words);
            const ProgramRun run = scripted::runProgram(words, Script{});
            EXPECT_EQ(run.code, 1);
            const auto states = callsOf(run, Service::SetCommState);
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0]->dcb.fRtsControl,
                      static_cast<DWORD>(rts.inUse ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE));
            EXPECT_EQ(states[0]->dcb.fDtrControl,
                      static_cast<DWORD>(dtr.inUse ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE));

            // RTS first, then DTR, once the capture is over and before the port closes.
            const auto levels = callsOf(run, Service::EscapeCommFunction);
            ASSERT_EQ(levels.size(), 2u);
            EXPECT_EQ(levels[0]->value, static_cast<DWORD>(rts.after ? SETRTS : CLRRTS));
            EXPECT_EQ(levels[1]->value, static_cast<DWORD>(dtr.after ? SETDTR : CLRDTR));
            EXPECT_EQ(levels[0]->handle, run.port);
            EXPECT_EQ(levels[1]->handle, run.port);
            const auto reads = callsOf(run, Service::ReadFile);
            const auto closes = callsOf(run, Service::CloseHandle);
            ASSERT_FALSE(reads.empty());
            ASSERT_FALSE(closes.empty());
            EXPECT_GT(indexOf(run, levels[0]), indexOf(run, reads.back()));
            EXPECT_LT(indexOf(run, levels[1]), indexOf(run, closes.front()));
        }
}

TEST(ScriptedRun, StepsInOrder) {
    scripted::Bytes sequence;  // 45 bytes, each its own
    for (int i = 0; i < 45; ++i) sequence.push_back(static_cast<std::uint8_t>(0x10 + i));
    Script script;
    // Noise before the purge is dropped; the answer comes after the send.
    script.device = {{0, 0x55}, {100, 'O'}, {100, 'K'}};
    const ProgramRun run =
        scripted::runProgram("PORT=COM3 FILE=out.bin END=4F4B SEND=" + scripted::hexOf(sequence), script);
    EXPECT_EQ(run.code, 2);
    const std::vector<std::string> expected = {
        "CreateFileA(OUT.BIN)",
        "CreateFileA(\\\\.\\COM3)",
        "GetCommState(port)",
        "SetCommState(port)",
        "SetCommTimeouts(port)",
        "PurgeComm(port, 12)",
        "WriteFile(port) x40",
        "ReadFile(port)",
        "awaitPortUntilTick(port)",  // nothing yet: until a byte comes or a limit is due
        "ReadFile(port)",
        "WriteFile(file)",
        "ReadFile(port)",
        "WriteFile(file)",
        "EscapeCommFunction(port, 4)",
        "EscapeCommFunction(port, 6)",
        "CloseHandle(port)",
        "CloseHandle(file)",
    };
    EXPECT_EQ(scripted::storyOf(run), expected);

    const auto opens = callsOf(run, Service::CreateFileA);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0]->access, DWORD{GENERIC_WRITE});
    EXPECT_EQ(opens[0]->creation, DWORD{CREATE_ALWAYS});
    EXPECT_EQ(opens[1]->access, DWORD{GENERIC_READ | GENERIC_WRITE});
    EXPECT_EQ(opens[1]->creation, DWORD{OPEN_EXISTING});
    const auto timeouts = callsOf(run, Service::SetCommTimeouts);
    ASSERT_EQ(timeouts.size(), 1u);
    // A read: what is waiting, else the first byte to come within a tick.
    EXPECT_EQ(timeouts[0]->timeouts.ReadIntervalTimeout, DWORD{MAXDWORD});
    EXPECT_EQ(timeouts[0]->timeouts.ReadTotalTimeoutMultiplier, DWORD{MAXDWORD});
    EXPECT_EQ(timeouts[0]->timeouts.ReadTotalTimeoutConstant, 1u);
    EXPECT_EQ(timeouts[0]->timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts[0]->timeouts.WriteTotalTimeoutConstant, 100u);
    // One byte per write, the first 40 of the sequence.
    for (const Call* write : callsOf(run, Service::WriteFile)) EXPECT_EQ(write->bytes.size(), 1u);
    EXPECT_EQ(run.toPort, scripted::Bytes(sequence.begin(), sequence.begin() + 40));
    EXPECT_EQ(run.toFile, scripted::bytesOf("OK"));
}

// The first byte goes out as soon as the clock has shown more than 50 ms
// since the purge: never before, and no later than the first reading that
// shows 51 ms and the one after it. A reading of exactly 50 ms is not past
// the delay.
TEST(ScriptedRun, FirstByteGoesOutJustAfterTheSettleDelay) {
    struct Row {
        const char* name;
        std::uint32_t readingMicros;
        std::uint32_t clockStart;
    };
    const Row rows[] = {
        {"two readings per millisecond", 500, 0x00100000},
        {"7 ms per reading", 7000, 0x00100000},
        {"across the counter's wrap", 500, 0xFFFFFFE0},
        {"a look that shows 50 ms", 50000, 0x00100000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script;
        script.readingMicros = row.readingMicros;
        script.clockStart = row.clockStart;
        const ProgramRun run = scripted::runProgram("SEND=4142 RUNTIME=5", script);
        EXPECT_EQ(run.code, 1);
        const auto purges = callsOf(run, Service::PurgeComm);
        const auto writes = callsOf(run, Service::WriteFile);
        ASSERT_EQ(purges.size(), 1u);
        ASSERT_FALSE(writes.empty());
        const std::uint64_t waited = writes[0]->atMicros - purges[0]->atMicros;
        EXPECT_GT(waited, 50000u);
        EXPECT_LE(waited, 51000u + 2u * row.readingMicros);
        // What the program saw: the last reading before the byte went out
        // against the one that started the delay, right after the purge.
        std::vector<DWORD> looks;
        for (const Call* call = purges[0]; call != writes[0]; ++call)
            if (call->service == Service::GetTickCount) looks.push_back(call->value);
        ASSERT_FALSE(looks.empty());
        EXPECT_GT(static_cast<std::uint32_t>(looks.back() - looks.front()), 50u);
        // It sleeps to the first tick past the delay rather than read the
        // clock all along: the start, a look, and the look after the sleep.
        const auto readings = std::count_if(run.calls.begin(), run.calls.end(), [&](const Call& call) {
            return call.service == Service::GetTickCount && call.atMicros >= purges[0]->atMicros &&
                   call.atMicros < writes[0]->atMicros;
        });
        EXPECT_LE(readings, 3);
    }
}

// Help, version and the list of ports never touch a file or a port,
// whatever came before them. The program's own help words end with 10, the
// words people try at a prompt with 0.
TEST(ScriptedRun, HelpVersionAndPortsTouchNothing) {
    const std::vector<SerialPort> found = {{"COM1", "COM1", false, "", "", "", "", "", "", {"one"}},
                                           {"COM2", "COM2", false, "", "", "", "", "", "", {"two"}}};
    struct Row {
        const char* words;
        int code;
        const char* text;               // the box's; nullptr: no box
        std::vector<SerialPort> ports;  // what the platform finds
    };
    const Row rows[] = {
        {"PORT=COM2 FILE=x.bin /?", 10, helpText},
        {"PORT=COM2 FILE=x.bin --help", 0, helpText},
        {"help", 0, helpText},
        {"--Version", 0, versionText},
        {"PORT=COM2 -v", 0, versionText},
        {"/V FILE=x.bin", 0, versionText},
        {"/s --version", 0, nullptr},
        // The box ends the last line itself.
        {"PORT=COM2 FILE=x.bin --list", 0, "COM1\tone\nCOM2\ttwo", found},
        {"/l", 0, "no serial ports found", {}},
        {"/s -L", 0, nullptr, found},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        Script script;
        script.ports = row.ports;
        const ProgramRun run = scripted::runProgram(row.words, script);
        EXPECT_EQ(run.code, row.code);
        EXPECT_TRUE(callsOf(run, Service::CreateFileA).empty());
        const auto boxes = callsOf(run, Service::MessageBoxA);
        if (row.text == nullptr) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->text, row.text);
        EXPECT_EQ(boxes[0]->value, DWORD{MB_OK});
    }
}

// Windows opens only COM1 to COM9 by their bare names: every bare COMn (COM
// and digits only; the parser has upper-cased the name) goes to CreateFileA
// as \\.\COMn, and every other name as it is, another device's digits too.
TEST(ScriptedRun, ABareComNameOpensItsDevice) {
    const std::pair<const char*, const char*> rows[] = {
        {"PORT=COM1", "\\\\.\\COM1"},
        {"PORT=COM12", "\\\\.\\COM12"},
        {"PORT=com3", "\\\\.\\COM3"},
        {"PORT=\\\\.\\COM12", "\\\\.\\COM12"},
        {"PORT=COM", "COM"},
        {"PORT=COMX", "COMX"},
        {"PORT=COM1X", "COM1X"},
        {"PORT=COMX1", "COMX1"},
        {"PORT=LPT1", "LPT1"},
        {"PORT=CON12", "CON12"},
        {"PORT=/DEV/TTYS0", "/DEV/TTYS0"},
    };
    for (const auto& [words, opened] : rows) {
        SCOPED_TRACE(words);
        const ProgramRun run = scripted::runProgram(std::string(words) + " RUNTIME=5", Script{});
        const auto opens = callsOf(run, Service::CreateFileA);
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_EQ(opens[1]->text, opened);
    }
}

// A run that names no port must not reconfigure the system console that the
// default COM1 stands for: it ends with 102 before the port is opened. A
// PORT that names the console is taken, with a note.
TEST(ScriptedRun, TheConsoleIsNeverTheDefault) {
    struct Row {
        const char* words;
        int code;
        bool portOpened;
        std::vector<std::string> notes;
    };
    const std::string defaultPort = "no PORT given: using COM1, which is device of COM1";
    const Row rows[] = {
        {"RUNTIME=5", 102, false, {defaultPort, "COM1 is device of COM1, the system console here: give PORT="}},
        {"/s RUNTIME=5", 102, false, {}},
        {"PORT=COM1 RUNTIME=5", 1, true, {"device of COM1 is the system console here"}},
        {"/s PORT=COM1 RUNTIME=5", 1, true, {}},
        {"PORT=COM2 RUNTIME=5", 1, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        Script script;
        script.console = "device of COM1";
        const ProgramRun run = scripted::runProgram(row.words, script);
        EXPECT_EQ(run.code, row.code);
        const auto opens = callsOf(run, Service::CreateFileA);
        ASSERT_FALSE(opens.empty());
        EXPECT_EQ(opens[0]->creation, DWORD{CREATE_ALWAYS}) << "the file is made first, as before any 102";
        EXPECT_EQ(opens.size() == 2, row.portOpened);
        EXPECT_EQ(run.notes, row.notes);
    }
}

// What a person is told beyond the messages, never after /s: the words passed
// over, the device a missing PORT stands for, and the reason of a failure.
TEST(ScriptedRun, NotesForAPerson) {
    const std::string noKeyword = ": no such keyword (pelikord --help lists them)";
    const std::string defaultPort = "no PORT given: using COM1, which is device of COM1";
    struct Row {
        std::string words;
        int failingCall;  // the port's opening is the second call that can fail
        int code;
        std::vector<std::string> notes;
    };
    const Row rows[] = {
        {"PORT=COM2 PROT=COM3 IDLE=3000 MAXBYTE=2 BAUDRATE=1200",
         0,
         1,
         {"ignored \"PROT=COM3\"" + noKeyword, "ignored \"IDLE=3000\"" + noKeyword,
          "ignored \"MAXBYTE=2\"" + noKeyword}},
        {"PORT = COM2 PORT:COM2 =COM2",
         0,
         1,
         {"ignored \"PORT\": not KEY=VALUE", "ignored \"=\": not KEY=VALUE", "ignored \"COM2\": not KEY=VALUE",
          "ignored \"PORT:COM2\": not KEY=VALUE", "ignored \"=COM2\": not KEY=VALUE", defaultPort}},
        {"/X -Q=1 PORT=COM2", 0, 1, {"ignored \"/X\": no such switch", "ignored \"-Q=1\": no such switch"}},
        {"  PROT=COM3   PORT=COM2  X", 0, 1, {"ignored \"PROT=COM3\"" + noKeyword, "ignored \"X\": not KEY=VALUE"}},
        {"BAUD=2400", 0, 1, {defaultPort}},
        {"PROT=COM3 /s", 0, 1, {}},
        {"PORT=COM2", 2, 102, {"(last failure)"}},
        {"/s PORT=COM2", 2, 102, {}},
        {"PROT=COM3 BAUD=100", 0, 101, {"BAUD must be 150 to 115200"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        Script script;
        script.failingCall = row.failingCall;
        const ProgramRun run = scripted::runProgram(row.words + " RUNTIME=5", script);
        EXPECT_EQ(run.code, row.code);
        EXPECT_EQ(run.notes, row.notes);
    }
}

// A stop request (a signal, on POSIX) ends the run as a time limit would, but
// at once: nothing more is sent, every byte that has arrived is recorded, the
// lines take their after-capture levels, and the port and the file close.
TEST(ScriptedRun, AStopEndsTheRunCleanly) {
    struct Row {
        const char* name;
        std::uint32_t stopAtMs;
        std::vector<Arrival> device;
        Bytes toPort;
        const char* file;
    };
    const Row rows[] = {
        {"during the settle delay", 20, {}, {}, ""},
        {"while bytes wait to be read", 300, scripted::arriving(300, 0, scripted::bytesOf("abc")), {0x41, 0x42}, "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script;
        script.stopAtMs = row.stopAtMs;
        script.device = row.device;
        const ProgramRun run = scripted::runProgram("SEND=4142 RUNTIME=5000 IDLETIME=5000 RTS=01 DTR=1", script);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.toPort, row.toPort);
        EXPECT_EQ(run.toFile, scripted::bytesOf(row.file));
        const std::vector<std::string> story = scripted::storyOf(run);
        const std::vector<std::string> ending = {"EscapeCommFunction(port, 3)", "EscapeCommFunction(port, 5)",
                                                 "CloseHandle(port)", "CloseHandle(file)"};
        ASSERT_GE(story.size(), ending.size());
        EXPECT_EQ(std::vector<std::string>(story.end() - 4, story.end()), ending);
        EXPECT_LT(run.calls.back().atMicros, (row.stopAtMs + 5) * 1000u) << "ended at once";
    }
}

}  // namespace
