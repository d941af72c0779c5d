// The real program against a pseudo-terminal that plays the device, for
// whichever build the launcher names. The table's rows (rows.cpp) are each
// arranged, played, then looked at by a list of named checks; the stop
// signals and a port used again have tests of their own below.
#include "row.h"

#include "app/runSequence.h"
#include "devsim.h"
#include "kit/directory.h"
#include "kit/hex.h"
#include "kit/inDirectory.h"
#include "kit/launcher.h"
#include "kit/process.h"
#include "records/outcomes.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using devsim::Bytes;
using e2e::Row;
using kit::hexOf;
using kit::launcher;
using kit::Launcher;
using kit::Need;
using kit::RunResult;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The same path, lengthened with leading slashes to exactly 259 characters.
std::string paddedTo259(const std::string& path) { return std::string(259 - path.size(), '/') + path; }

// The device's side ends once it has seen the port closed; waits for that
// up to `graceMs`.
void awaitPlayed(const std::atomic<bool>& played, int graceMs) {
    for (int waited = 0; waited < graceMs && !played; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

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
int startHolder(const Launcher& run, const std::string& port, const std::string& directory,
                const std::atomic<bool>& played) {
    const int holder =
        kit::startProgram(run.command("/s PORT=" + port + " RUNTIME=4000 IDLETIME=4000 FILE=holder.bin"), directory);
    for (int i = 0; i < 1000 && !played; ++i) {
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
    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    std::thread player([&] {
        out.session = device.play(row.device, stop);
        played = true;
    });
    if (row.also.portHeldByAnother) out.holder = startHolder(run, arranged.port, directory, played);
    out.result = kit::runProcess(run.command(arranged.arguments), directory, 60, row.also.closedStreams);
    // The device's side ends when the program closes the port; a port that
    // was never opened is given up after a short grace.
    awaitPlayed(played, run.pacing.closeGraceMs);
    stop = true;
    player.join();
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

// The stop signals' tests wait this long for the device to see the port closed.
const int SIGNALLED_GRACE_MS = 3000;

std::string signalName(const testing::TestParamInfo<int>& entry) {
    return entry.param == SIGINT ? "SIGINT" : entry.param == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// SIGINT (Ctrl-C), SIGTERM (timeout, a service manager) and SIGHUP (a closed
// session) mid-capture: the capture ends at once with every byte that came
// in the file, the process ends by the signal, and the port is free for the
// next capture. (A pseudo-terminal has no modem lines: the after-capture
// levels are read from a real UART in the hardware tests.)
class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, CaptureEndsCleanly) {
    const int signal = GetParam();
    const Launcher& run = launcher();
    if (const std::string why = run.cannot(Need::signals); !why.empty()) GTEST_SKIP() << why;
    const std::string directory = kit::newDirectory("e2e");
    SCOPED_TRACE("signal " + std::to_string(signal) + ", directory " + directory);
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = run.portFor(device.path());
    const Bytes stream = e2e::counting(3000);

    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    devsim::Session session;
    std::thread player([&] {
        session = device.play(e2e::streamingOnG(stream), stop);
        played = true;
    });
    const int pid = kit::startProgram(run.command("PORT=" + port + " SEND=47 RUNTIME=60000 IDLETIME=60000"), directory);
    // Signalled once the whole stream is in the file: then it must be all there.
    const std::string file = directory + "/Pelikord.txt";
    for (int i = 0; i < 2000 && kit::fileBytes(file).value_or(Bytes{}).size() < stream.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t signalledUs = devsim::monotonicMicros();
    kill(pid, signal);
    const kit::ProcessEnd end = kit::awaitProcess(pid, 30);
    awaitPlayed(played, SIGNALLED_GRACE_MS);
    stop = true;
    player.join();

    EXPECT_EQ(end.signal, signal) << "ended by the same signal; status " << end.status << ", stderr "
                                  << kit::fileText(directory + "/.stderr");
    EXPECT_EQ(hexOf(kit::fileBytes(file).value_or(Bytes{})), hexOf(stream));
    EXPECT_NE(session.closedAtUs, 0) << "the port was closed";
    EXPECT_LT(end.endedUs - signalledUs, 2000000) << "the capture ended at the signal, not at a time limit";

    stop = false;
    std::thread again([&] { device.play({}, stop); });
    const RunResult next = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
    stop = true;
    again.join();
    EXPECT_EQ(next.exitCode, 1) << "the next capture finds the port free; stderr: " << next.err;
    if (!HasFailure()) kit::removeDirectory(directory);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP), signalName);

// A stop signal while bytes the device sent still wait in the port's
// receive buffer, taken from the terminal but not yet in the file: the
// capture ends only once they are, then the process ends by the signal. A
// process that the signal ended at once would leave them behind. The wait is
// made sure of with SIGSTOP: the program is stopped while it captures, the
// device sends a burst, the program is continued and stopped again once the
// burst begins to reach the file, the signal is queued and the program
// continued. Or the burst still waits in the terminal: the program is
// stopped, the device sends, the signal is queued and the program continued,
// and the wait the signal interrupts must still read what waits.
class SignalledMidBurst : public testing::TestWithParam<int> {};
class SignalledWithBurstInTerminal : public testing::TestWithParam<int> {};

// The device answers the program's G at once, then sends the burst after
// BURST_DELAY_MS, meant for when the program is stopped; the burst fits in
// the terminal's buffer and in one read of the port.
const Bytes FIRST_ANSWER = {'a'};
const std::size_t BURST_BYTES = 4000;
const int BURST_DELAY_MS = 1000;
const int STOPPED_MS = 2000;  // from the first stop, longer than the burst takes to come

// What one try saw: the file's size when the signal was queued, and the end.
struct MidBurst {
    std::size_t fileBytesWhenSignalled = 0;
    bool endedBeforeSignal = false;  // the capture, of a minute, must wait for it
    std::int64_t continuedUs = 0;    // when the program was let go after the burst
    kit::ProcessEnd end;
    devsim::Session session;
    Bytes file;
};

std::size_t fileSize(const std::string& path) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return missing ? 0 : static_cast<std::size_t>(size);
}

// Whether `pid` has ended (and is left to be waited for).
bool ended(int pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Waits, busily so as not to miss the moment, until `path` holds more than
// `bytes`, the program `pid` has ended, or `deadlineMs` has passed.
void awaitMoreThan(const std::string& path, std::size_t bytes, int pid, int deadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (fileSize(path) <= bytes && !ended(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// Stops `pid` and waits until it is stopped (or has ended).
void stopProcess(int pid) {
    kill(pid, SIGSTOP);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
}

// Where the burst waits when the signal comes: in the port's receive buffer
// (the program was continued until it began to read it), or in the terminal.
enum class Waiting { inReceiveBuffer, inTerminal };

MidBurst signalMidBurst(const Launcher& run, int signal, const Bytes& burst, Waiting waiting,
                        const std::string& directory) {
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    devsim::Script script;
    script.replies.push_back({{'G'}, FIRST_ANSWER});
    script.stream = burst;
    script.streamTrigger = {'G'};
    script.streamDelayMs = BURST_DELAY_MS;
    MidBurst seen;
    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    std::thread player([&] {
        seen.session = device.play(script, stop);
        played = true;
    });
    const std::string port = run.portFor(device.path());
    const int pid = kit::startProgram(run.command("PORT=" + port + " SEND=47 RUNTIME=60000 IDLETIME=60000"), directory);
    const std::string file = directory + "/Pelikord.txt";
    awaitMoreThan(file, 0, pid, 20000);
    stopProcess(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(STOPPED_MS));
    seen.continuedUs = devsim::monotonicMicros();
    if (waiting == Waiting::inReceiveBuffer) {
        kill(pid, SIGCONT);
        awaitMoreThan(file, FIRST_ANSWER.size(), pid, 20000);
        stopProcess(pid);
    }
    seen.fileBytesWhenSignalled = fileSize(file);
    seen.endedBeforeSignal = ended(pid);
    kill(pid, signal);
    kill(pid, SIGCONT);
    seen.end = kit::awaitProcess(pid, 30);
    awaitPlayed(played, SIGNALLED_GRACE_MS);
    stop = true;
    player.join();
    seen.file = kit::fileBytes(file).value_or(Bytes{});
    return seen;
}

void expectEveryByteOfTheBurstKept(int signal, Waiting waiting) {
    const Launcher& run = launcher();
    if (const std::string why = run.cannot(Need::signals); !why.empty()) GTEST_SKIP() << why;
    const Bytes burst = e2e::counting(BURST_BYTES);
    Bytes expected = FIRST_ANSWER;
    expected.insert(expected.end(), burst.begin(), burst.end());
    // Rarely the burst is in the file before the second stop: tried again.
    const int TRIES = 3;
    MidBurst seen;
    for (int tried = 0; tried < TRIES; ++tried) {
        const std::string directory = kit::newDirectory("e2e");
        seen = signalMidBurst(run, signal, burst, waiting, directory);
        const bool midBurst = seen.fileBytesWhenSignalled < expected.size() && seen.session.lastSentUs != 0 &&
                              seen.session.lastSentUs < seen.continuedUs;
        SCOPED_TRACE("signal " + std::to_string(signal) + ", directory " + directory);
        if (seen.endedBeforeSignal) {
            FAIL() << "the program ended before it was signalled: status " << seen.end.status << ", signal "
                   << seen.end.signal << ", stderr " << kit::fileText(directory + "/.stderr");
        }
        if (!midBurst) continue;
        EXPECT_EQ(seen.end.signal, signal) << "ended by the same signal; status " << seen.end.status << ", stderr "
                                           << kit::fileText(directory + "/.stderr");
        EXPECT_EQ(hexOf(seen.file), hexOf(expected))
            << "signalled with " << seen.fileBytesWhenSignalled << " bytes in the file";
        if (!testing::Test::HasFailure()) kit::removeDirectory(directory);
        return;
    }
    FAIL() << "the program could not be signalled while the burst waited: " << seen.fileBytesWhenSignalled
           << " bytes were in the file, the device's last byte went " << seen.session.lastSentUs - seen.continuedUs
           << " us after the program was continued";
}

TEST_P(SignalledMidBurst, EveryByteOfTheBurstIsKept) {
    expectEveryByteOfTheBurstKept(GetParam(), Waiting::inReceiveBuffer);
}

TEST_P(SignalledWithBurstInTerminal, EveryByteOfTheBurstIsKept) {
    expectEveryByteOfTheBurstKept(GetParam(), Waiting::inTerminal);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledMidBurst, testing::Values(SIGINT, SIGTERM, SIGHUP), signalName);
INSTANTIATE_TEST_SUITE_P(Signals, SignalledWithBurstInTerminal, testing::Values(SIGINT, SIGTERM, SIGHUP), signalName);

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
        std::atomic<bool> stop{false};
        std::thread player([&] { device.play({}, stop); });
        const RunResult result = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
        stop = true;
        player.join();
        EXPECT_EQ(result.exitCode, 1) << "stderr: " << result.err;
    }
    if (!testing::Test::HasFailure()) kit::removeDirectory(directory);
}

}  // namespace
