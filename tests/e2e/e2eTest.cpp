// The real program against a pseudo-terminal that plays the device, for
// whichever build the launcher names. The table's rows (rows.cpp) are each
// arranged, played, then looked at by a list of named checks; a port used
// again has a test of its own below, the stop signals theirs in
// signalsTest.cpp.
#include "row.h"

#include "app/runSequence.h"
#include "devsim.h"
#include "kit/directory.h"
#include "kit/hex.h"
#include "kit/inDirectory.h"
#include "kit/launcher.h"
#include "kit/player.h"
#include "kit/process.h"
#include "records/outcomes.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using e2e::Row;
using kit::hexOf;
using kit::launcher;
using kit::Launcher;
using kit::RunResult;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The same path, lengthened with leading slashes to exactly 259 characters.
std::string paddedTo259(const std::string& path) { return std::string(259 - path.size(), '/') + path; }

// Why this build cannot play the row; empty when it can.
std::string cannotPlay(const Row& row, const Launcher& run) {
    for (const auto& [need, why] : row.also.needs) {
        const std::string lacking = run.cannot(need);
        if (!lacking.empty()) return why == nullptr ? lacking : lacking + ": it " + why;
    }
    return {};
}

// The device as a distribution hands it out: root's, read and written by its
// group (dialout), which the program's ordinary user is not in.
// Returns why it cannot, or nothing.
std::string forbidToProgramUser(const std::string& devicePath, const Launcher& run) {
    if (run.programUid == -1) return "needs root, to run the program as another user than the device's";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) return "this system has no group dialout";
    if (chown(devicePath.c_str(), 0, dialout->gr_gid) != 0 || chmod(devicePath.c_str(), 0660) != 0)
        return "cannot hand the device to root and dialout";
    return {};
}

void linkTo(const std::string& devicePath, const std::string& link) {
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(devicePath, link);
}

// A row set out in its directory: the port and the words as the program gets them.
struct Arranged {
    std::string port;
    std::string arguments;
    std::string cannot;  // why it cannot be played after all; empty when it can
};

Arranged arrange(const Row& row, const Launcher& run, const devsim::PtyDevice& device, const std::string& directory) {
    if (row.also.prepare) row.also.prepare(directory);
    run.admit(device.path(), directory);
    Arranged arranged;
    if (row.also.portForbidden) arranged.cannot = forbidToProgramUser(device.path(), run);
    if (row.words.find("{LINK}") != std::string::npos) linkTo(device.path(), directory + "/" + e2e::LINK_NAME);
    arranged.port = row.also.missingPort ? run.missingPort() : run.portFor(device.path());
    arranged.arguments =
        replaced(replaced(replaced(row.words, "{PORT259}", paddedTo259(arranged.port)), "{LINK}", e2e::LINK_NAME),
                 "{PORT}", arranged.port);
    if (arranged.cannot.empty()) arranged.cannot = run.cannotPass(arranged.arguments);
    return arranged;
}

// What came of a row: the program's run, what the device saw, the
// holder's process id (-1: none), and, for a row that looks at the CPU time,
// a run of the program that captures nothing.
struct Played {
    const Row& row;
    const Launcher& run;
    const std::string& directory;
    std::string port;
    RunResult result;
    devsim::Session session;
    int holder = -1;
    RunResult capturedNothing;
};

// The program's start and end alone, silently: what a run costs beyond its
// capture. Run twice just before the row: the first may start Wine's
// session, which the second then finds started, as the row's run will.
const char* const CAPTURES_NOTHING = "/s /?";
const int CAPTURES_NOTHING_RUNS = 2;

// Another capture that holds the port, started and given time to open it.
int startHolder(const Launcher& run, const std::string& port, const std::string& directory, const kit::Player& player) {
    const int holder =
        kit::startProgram(run.command("/s PORT=" + port + " RUNTIME=4000 IDLETIME=4000 FILE=holder.bin"), directory);
    for (int i = 0; i < 1000 && !player.played(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (access((directory + "/HOLDER.BIN").c_str(), F_OK) == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(run.pacing.holderOpensMs));
    return holder;
}

Played play(const Row& row, const Launcher& run, devsim::PtyDevice& device, const Arranged& arranged,
            const std::string& directory) {
    Played out{row, run, directory, arranged.port};
    for (int i = 0; i < CAPTURES_NOTHING_RUNS && row.also.leavesCoreIdle; ++i)
        out.capturedNothing = kit::runProcess(run.command(CAPTURES_NOTHING), directory, 60);
    kit::Player player(device, row.device);
    if (row.also.portHeldByAnother) out.holder = startHolder(run, arranged.port, directory, player);
    out.result = kit::runProcess(run.command(arranged.arguments), directory, 60, row.also.closedStreams);
    // The device's side ends when the program closes the port; a port that
    // was never opened is given up after a short grace.
    player.awaitPlayed(run.pacing.closeGraceMs);
    out.session = player.finish();
    if (out.holder != -1) kit::waitProcess(out.holder, 30);
    return out;
}

// The checks, each of one expectation; a row without it passes.

void exitStatus(const Played& p) {
    EXPECT_EQ(p.result.exitCode, p.row.status) << "stderr: " << p.result.err << "\nstdout: " << p.result.out;
}

void fileContent(const Played& p) {
    if (!p.row.file) return;
    const auto file = kit::fileBytes(p.directory + "/" + p.row.also.fileName);
    ASSERT_TRUE(file.has_value()) << p.row.also.fileName << " is missing";
    EXPECT_EQ(hexOf(*file), hexOf(*p.row.file));
}

void lineContent(const Played& p) {
    if (!p.row.line) return;
    EXPECT_EQ(hexOf(p.session.received), hexOf(*p.row.line));
}

void neverOpened(const Played& p) {
    if (!p.row.also.neverOpens) return;
    EXPECT_FALSE(p.session.portOpened) << "the port must not have been opened";
}

// The device notices the opening a little late, so its span is a bound
// from above; from below, the program's start is the sure bound.
void captureSpan(const Played& p) {
    const auto ms = [](std::int64_t fromUs, std::int64_t toUs) { return static_cast<double>(toUs - fromUs) / 1000.0; };
    if (p.row.also.minCaptureMs > 0 && p.session.closedAtUs != 0) {
        EXPECT_GE(ms(p.result.startedAtUs, p.session.closedAtUs), p.row.also.minCaptureMs);
    }
    if (p.row.also.maxCaptureMs > 0) {
        EXPECT_NE(p.session.closedAtUs, 0) << "the device never saw the port closed";
        EXPECT_LE(ms(p.session.openedAtUs, p.session.closedAtUs),
                  p.row.also.maxCaptureMs + p.run.pacing.captureSlackMs);
    }
}

// The first byte goes out only once more than the settle delay has
// passed: the program's start is a bound below that the device can see.
void settleDelay(const Played& p) {
    if (p.session.firstReceivedUs == 0) return;
    EXPECT_GT(static_cast<double>(p.session.firstReceivedUs - p.result.startedAtUs) / 1000.0, SETTLE_DELAY_MS)
        << "the first byte came before the settle delay was over";
}

void message(const Played& p) {
    if (p.row.also.message.empty() || !p.run.showsMessagesOnStandardStreams()) return;
    // The missing port's name is tried as the parser left it, upper-cased.
    const std::string missing = "/dev/" + e2e::upperCased(p.port.substr(5));
    const std::string expected =
        replaced(replaced(replaced(p.row.also.message, "{PORT}", e2e::upperCased(p.port)), "{DEVICE}", p.port),
                 "{MISSING}", missing);
    const bool answer = p.row.status == CODE_HELP || p.row.status == CODE_ANSWERED;
    const std::string& shown = answer ? p.result.out : p.result.err;
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
}

void messageSize(const Played& p) {
    if (p.row.also.messageSize == 0 || !p.run.showsMessagesOnStandardStreams()) return;
    EXPECT_EQ((p.result.out + p.result.err).size(), p.row.also.messageSize);
}

void silence(const Played& p) {
    if (!p.row.also.silent || !p.run.showsMessagesOnStandardStreams()) return;
    EXPECT_EQ(p.result.out + p.result.err, "");
}

void holderNamed(const Played& p) {
    if (p.holder == -1 || !p.run.showsMessagesOnStandardStreams()) return;
    EXPECT_NE(p.result.err.find("(pid " + std::to_string(p.holder) + ")"), std::string::npos) << "the holder is named";
}

// The CPU time the capture took, against its length seen from the device:
// a run that captures nothing takes out the start and end, which under Wine
// cost about as much as a capture that waits.
void idleCore(const Played& p) {
    if (!p.row.also.leavesCoreIdle) return;
    ASSERT_NE(p.session.closedAtUs, 0) << "the device never saw the port closed";
    const double captureSeconds = static_cast<double>(p.session.closedAtUs - p.session.openedAtUs) / 1e6;
    EXPECT_LT(p.result.cpuSeconds - p.capturedNothing.cpuSeconds, captureSeconds * p.run.pacing.idleCpuShare)
        << "CPU seconds of the run less those of a run that captures nothing (" << p.capturedNothing.cpuSeconds
        << " s, exit status " << p.capturedNothing.exitCode << "), against a capture of " << captureSeconds << " s";
}

// A wake ends a wait that blocked: a voluntary context switch. The
// involuntary ones are the machine's doing: on a loaded machine a program
// that woke 5 times was put aside up to 36 times, and up to 500 under
// qemu-user.
void wakeups(const Played& p) {
    if (p.row.also.wakesAtMost == 0) return;
    EXPECT_LE(p.result.voluntarySwitches, p.row.also.wakesAtMost)
        << "voluntary context switches (and " << p.result.involuntarySwitches << " involuntary ones)";
}

void rowsOwn(const Played& p) {
    if (p.row.also.check) p.row.also.check(p.directory, p.session);
}

const std::pair<const char*, void (*)(const Played&)> CHECKS[] = {
    {"exit status", exitStatus},   {"file", fileContent},         {"line", lineContent},
    {"never opened", neverOpened}, {"capture span", captureSpan}, {"settle delay", settleDelay},
    {"message", message},          {"message size", messageSize}, {"silence", silence},
    {"holder named", holderNamed}, {"idle core", idleCore},       {"wakeups", wakeups},
    {"the row's own", rowsOwn},
};

class EndToEnd : public kit::InDirectory<testing::TestWithParam<Row>> {};

TEST_P(EndToEnd, Scenario) {
    const Row& row = GetParam();
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", scenario " + row.name + ", directory " + directory);
    if (const std::string why = cannotPlay(row, run); !why.empty()) GTEST_SKIP() << why;
    devsim::PtyDevice device;
    const Arranged arranged = arrange(row, run, device, directory);
    if (!arranged.cannot.empty()) GTEST_SKIP() << arranged.cannot;
    const Played played = play(row, run, device, arranged, directory);
    for (const auto& [name, check] : CHECKS) {
        SCOPED_TRACE(std::string("check: ") + name);
        check(played);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(e2e::rows()),
                         [](const testing::TestParamInfo<Row>& entry) { return entry.param.name; });

// A virtual port whose device side stays open, used again and again: each
// capture must find the port free, however the one before it left it.
TEST(EndToEndPortReuse, ThreeCapturesInARowOnOnePort) {
    const Launcher& run = launcher();
    const std::string directory = kit::newDirectory("e2e");
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = run.portFor(device.path());
    for (int capture = 1; capture <= 3; ++capture) {
        SCOPED_TRACE("capture " + std::to_string(capture) + ", directory " + directory);
        kit::Player player(device);
        const RunResult result = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
        player.finish();
        EXPECT_EQ(result.exitCode, 1) << "stderr: " << result.err;
    }
    if (!testing::Test::HasFailure()) kit::removeDirectory(directory);
}

}  // namespace
