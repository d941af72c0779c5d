// The capture loop on the scripted clock and device: markers, counting and
// the time limits, to the millisecond.
#include "capture/capture.h"
#include "cmdline/cmdline.h"
#include "scripted/scriptedRun.h"

#include <gtest/gtest.h>

namespace {

using scripted::Arrival;
using scripted::Bytes;
using scripted::bytesOf;
using scripted::Call;
using scripted::Script;
using scripted::Service;

struct Captured {
    int ended;  // -1: the loop returned
    int status;
    Bytes file;
    std::vector<std::uint32_t> readings;  // every clock reading, in ms after the start
    std::vector<std::uint32_t> dueTicks;  // each wait for the port: its tick, in ms after the start
};

// Runs the capture loop alone, on a port and file opened through the
// stand-ins, from the settings the words give. The loop starts at the
// script's start, so arrival times and readings share their zero.
Captured capture(const std::string& words, Script script) {
    const std::uint32_t clockStart = script.clockStart;
    scripted::Session session(std::move(script));
    setDefaults();
    std::string text = words;
    EXPECT_EQ(endCodeOf([&] { parseCommandLine(text.data()); }), -1) << "words refused";
    runState.portHandle =
        scriptedCreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    runState.fileHandle = scriptedCreateFileA("capture", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Captured captured{};
    captured.ended = endCodeOf([] { captureLoop(); });
    captured.status = runState.status;
    captured.file = session.writtenTo(session.file());
    for (const Call& call : session.calls())
        if (call.service == Service::GetTickCount) captured.readings.push_back(call.value - clockStart);
    for (const Call& call : session.calls())
        if (call.service == Service::AwaitPort) captured.dueTicks.push_back(call.value - clockStart);
    return captured;
}

// The same, from a device's bytes and a clock start (0: the script's own).
Captured capture(const std::string& words, const std::vector<Arrival>& device, std::uint32_t clockStart) {
    Script script;
    script.device = device;
    if (clockStart != 0) script.clockStart = clockStart;
    return capture(words, script);
}

std::vector<Arrival> allAtOnce(const std::string& text) { return scripted::arriving(0, 0, bytesOf(text)); }

TEST(ScriptedCapture, MarkersCountsAndTimeLimits) {
    struct Row {
        const char* name;
        const char* words;
        std::vector<Arrival> device;
        int status;
        std::string file;
        // The last clock reading, in ms after the start: more than
        // endAfterMs and at most endByMs (both 0: not checked).
        std::uint32_t endAfterMs;
        std::uint32_t endByMs;
        std::size_t readings;      // clock readings in all (0: not checked)
        std::uint32_t clockStart;  // 0: the script's own
    };
    std::vector<Arrival> answerAfterWaiting = scripted::arriving(0, 60, bytesOf("AAAAAAAAA*"));
    answerAfterWaiting.push_back({600, 'O'});
    answerAfterWaiting.push_back({601, 'K'});
    const std::string forty(40, 'x');
    const std::vector<Row> rows = {
        // The start marker's bytes are not the end marker's.
        {"end marker overlapping the start marker", "START=0D END=0D0A", allAtOnce("X\r\nA\r\nB"), 2, "\nA\r\n"},
        {"start marker longer than the end marker", "START=0D0A END=3E", allAtOnce("\r\nA>B"), 2, "A>"},
        {"end marker only among recorded bytes", "START=2A END=4F4B", allAtOnce("OK*xOKy"), 2, "xOK"},
        {"start marker never seen", "START=2A IDLETIME=20", allAtOnce("OK"), 1, ""},
        {"only recorded bytes count towards MAXBYTES", "START=5A MAXBYTES=3", allAtOnce("ABCZ1234"), 3, "123"},
        {"byte limit before end marker", "MAXBYTES=3 END=4142", allAtOnce("xABC"), 3, "xAB"},
        {"negative MAXBYTES stops after one byte", "MAXBYTES=-5", allAtOnce("123"), 3, "1"},
        {"MAXBYTES=0 sets no limit", "MAXBYTES=0 IDLETIME=20", allAtOnce("123"), 1, "123"},
        {"run limit, strictly more", "RUNTIME=100 IDLETIME=100000", {}, 1, "", 100, 102},
        // The sleep for the limit ends at the byte; the limit has not passed.
        {"a byte at the limit's own tick is recorded",
         "RUNTIME=100 IDLETIME=100000",
         {{50, 'a'}, {100, 'b'}},
         1,
         "ab",
         100,
         103},
        {"idle limit, strictly more", "IDLETIME=100", {}, 1, "", 100, 102},
        {"run limit across the counter's wrap", "RUNTIME=100 IDLETIME=100000", {}, 1, "", 100, 102, 0, 0xFFFFFFCE},
        // The run timer is looked at first: the idle timer is not read then.
        {"negative run limit ends at once", "RUNTIME=-1", allAtOnce("1"), 1, "", 0, 2, 3},
        {"negative idle limit ends at once", "IDLETIME=-1", allAtOnce("1"), 1, "", 0, 2},
        {"waiting bytes are read before the time is looked at", "RUNTIME=5", allAtOnce(forty), 1, forty},
        {"bytes do not extend the run", "RUNTIME=100 IDLETIME=50", scripted::arriving(10, 20, bytesOf("ABCDEFGHIJ")), 1,
         "ABCDE", 100, 102},
        // A byte a tick, each well within the time a read waits for one:
        // the run limit is looked at between two of them all the same.
        {"a steady stream ends at the run limit", "RUNTIME=20 IDLETIME=1000", scripted::arriving(0, 1, bytesOf(forty)),
         1, forty.substr(0, 22), 20, 22},
        {"each byte restarts the idle timer", "IDLETIME=100", scripted::arriving(0, 60, bytesOf("0123456789")), 1,
         "0123456789", 640, 643},
        {"so do bytes before the start marker", "START=2A IDLETIME=100", answerAfterWaiting, 1, "OK", 701, 704},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Captured captured = capture(row.words, row.device, row.clockStart);
        EXPECT_EQ(captured.ended, -1);
        EXPECT_EQ(captured.status, row.status);
        EXPECT_EQ(captured.file, bytesOf(row.file));
        ASSERT_FALSE(captured.readings.empty());
        EXPECT_EQ(captured.readings.front(), 0u);
        if (row.endByMs != 0) {
            EXPECT_GT(captured.readings.back(), row.endAfterMs);
            EXPECT_LE(captured.readings.back(), row.endByMs);
        }
        if (row.readings != 0) {
            EXPECT_EQ(captured.readings.size(), row.readings);
        }
    }
}

// With nothing waiting, the loop sleeps until a byte comes or the first
// tick at which a limit can have passed: the run limit or the idle limit,
// whichever comes first, the idle one counted from the last byte.
TEST(ScriptedCapture, ItWaitsForTheFirstTickALimitCanPassAt) {
    struct Row {
        const char* name;
        const char* words;
        std::vector<Arrival> device;
        std::vector<std::uint32_t> dueTicks;
        std::uint32_t clockStart;  // 0: the script's own
    };
    constexpr std::uint32_t BEFORE_THE_WRAP = 0xFFFFFFCE;  // 50 ticks before the counter wraps
    const std::vector<Row> rows = {
        {"the run limit first", "RUNTIME=100 IDLETIME=1000", {}, {101}, 0},
        {"the idle limit first", "RUNTIME=1000 IDLETIME=100", {}, {101}, 0},
        // The byte comes at 30 ms; two readings of the clock later, at 31,
        // it restarts the idle timer.
        {"from the last byte on", "RUNTIME=1000 IDLETIME=100", {{30, 'a'}}, {101, 132}, 0},
        {"the run limit, once bytes moved the idle one past it",
         "RUNTIME=150 IDLETIME=100",
         {{80, 'a'}},
         {101, 151},
         0},
        {"the idle limit first, the run one past the wrap", "RUNTIME=100 IDLETIME=30", {}, {31}, BEFORE_THE_WRAP},
        {"the run limit first, the idle one past the wrap", "RUNTIME=30 IDLETIME=100", {}, {31}, BEFORE_THE_WRAP},
        {"a limit past the wrap", "RUNTIME=100 IDLETIME=1000", {}, {101}, BEFORE_THE_WRAP},
        {"a negative limit: no wait at all", "RUNTIME=-1", {}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Captured captured = capture(row.words, row.device, row.clockStart);
        EXPECT_EQ(captured.status, 1);
        EXPECT_EQ(captured.dueTicks, row.dueTicks);
    }
}

}  // namespace
