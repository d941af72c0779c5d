// The stop signals against the real program, for whichever build the
// launcher names: a capture that a signal ends, and one signalled while a
// burst the device sent has not yet reached the file.
#include "row.h"

#include "devsim.h"
#include "kit/directory.h"
#include "kit/hex.h"
#include "kit/launcher.h"
#include "kit/player.h"
#include "kit/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using devsim::Bytes;
using kit::hexOf;
using kit::launcher;
using kit::Launcher;
using kit::Need;
using kit::RunResult;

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

    kit::Player player(device, e2e::streamingOnG(stream));
    const int pid = kit::startProgram(run.command("PORT=" + port + " SEND=47 RUNTIME=60000 IDLETIME=60000"), directory);
    // Signalled once the whole stream is in the file: then it must be all there.
    const std::string file = directory + "/Pelikord.txt";
    for (int i = 0; i < 2000 && kit::fileBytes(file).value_or(Bytes{}).size() < stream.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t signalledUs = devsim::monotonicMicros();
    kill(pid, signal);
    const kit::ProcessEnd end = kit::awaitProcess(pid, 30);
    player.awaitPlayed(SIGNALLED_GRACE_MS);
    const devsim::Session& session = player.finish();

    EXPECT_EQ(end.signal, signal) << "ended by the same signal; status " << end.status << ", stderr "
                                  << kit::fileText(directory + "/.stderr");
    EXPECT_EQ(hexOf(kit::fileBytes(file).value_or(Bytes{})), hexOf(stream));
    EXPECT_NE(session.closedAtUs, 0) << "the port was closed";
    EXPECT_LT(end.endedUs - signalledUs, 2000000) << "the capture ended at the signal, not at a time limit";

    kit::Player again(device);
    const RunResult next = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
    again.finish();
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
    kit::Player player(device, script);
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
    player.awaitPlayed(SIGNALLED_GRACE_MS);
    seen.session = player.finish();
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

}  // namespace
