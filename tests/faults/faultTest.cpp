// Every system call the POSIX layer makes, failed in turn: the program runs
// against a pseudo-terminal that plays a modem answering AT with OK, and the
// k-th step of its system calls fails, for k = 1, 2, ... until a run takes
// fewer steps than k. Each run is a child process of the test (forked, so a
// crash or a hang is seen from outside), and must end with a defined status,
// keep the output file to received bytes, and send the device nothing but
// the send sequence.
#include "syscallFaults.h"

#include "app/runSequence.h"
#include "devsim.h"
#include "kit/directory.h"
#include "kit/player.h"
#include "kit/process.h"
#include "platform/platform.h"
#include "records/outcomes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

using devsim::Bytes;

const Bytes SENT = {'A', 'T', '\r', '\n'};
const Bytes ANSWER = {'O', 'K', '\r', '\n'};
// An earlier capture, longer than this one: left behind, it would show.
const std::string EARLIER = "an earlier capture, longer than this one";
const int MAX_STEPS = 1000;
// Faults found here and not mended yet, by the failed call: reported, but
// not failed. None now.
const std::set<std::string> KNOWN_FAULTS = {};

struct Report {
    bool injected = false;
    long steps = 0;
    char call[96] = "";
    char linesInUse[16] = "";  // with the modem lines simulated
    char linesAfter[16] = "";
};

int reportPipe = -1;

void reportEnd(int) {
    Report report;
    report.injected = faults::disarm();
    report.steps = faults::stepsTaken();
    std::snprintf(report.call, sizeof report.call, "%s", faults::injectedCall().c_str());
    std::snprintf(report.linesInUse, sizeof report.linesInUse, "%s", faults::linesAtFirstWrite().c_str());
    std::snprintf(report.linesAfter, sizeof report.linesAfter, "%s", faults::linesNow().c_str());
    if (write(reportPipe, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(99);
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

std::string printable(const std::string& bytes) {
    std::string shown;
    for (const char c : bytes)
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

struct Outcome {
    int status = -1;  // exit status; -1: killed by a signal or after its deadline
    int signal = 0;
    Report report;
    std::string file;
    bool fileExists = false;
    std::string messages;
    Bytes deviceReceived;
};

// How the pseudo-terminal acts, beyond what it is.
struct Seams {
    bool eightBitDriver = false;
    bool modemLines = false;
    // When set, the capture waits for an end marker the device never sends,
    // and is stopped by this signal once the answer is in the file.
    int stopSignal = 0;
};

const char* const NEVER_SENT_END = " END=5A5A5A5A";

// One run of the program with step `failAt` failing with `error`, the port
// set with `settings` (BAUD=... and more), on a pseudo-terminal that acts as
// `seams` say.
Outcome runWithFault(const std::string& settings, long failAt, int error, Seams seams = {}) {
    const std::string directory = kit::newDirectory("faults");
    std::ofstream(directory + "/Pelikord.txt", std::ios::binary) << EARLIER;

    devsim::PtyDevice device;
    // An upper-case name that exists as given keeps the port's path out of
    // the case-insensitive look-up; the output file goes through it.
    if (symlink(device.path().c_str(), (directory + "/MODEM").c_str()) != 0) throw std::runtime_error("no link");
    devsim::Script script;
    script.replies.push_back({SENT, ANSWER});
    kit::Player player(device, script);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        reportPipe = pipeEnds[1];
        const int output = open((directory + "/.messages").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, 1);
        dup2(output, 2);
        close(output);
        if (chdir(directory.c_str()) != 0) _exit(98);
        // Limits far longer than the exchange, which the end marker ends.
        std::string arguments = "PORT=MODEM " + settings + " SEND=41540D0A END=4F4B0D0A RUNTIME=10000 IDLETIME=5000";
        if (seams.stopSignal != 0) arguments += NEVER_SENT_END;
        setProcessEndHook(reportEnd);
        faults::actAsEightBitDriver(seams.eightBitDriver);
        faults::simulateModemLines(seams.modemLines);
        faults::arm(failAt, error);
        runPelikord(arguments.data());
    }
    close(pipeEnds[1]);
    if (seams.stopSignal != 0) {
        for (int i = 0; i < 5000 && kit::fileBytes(directory + "/Pelikord.txt").value_or(Bytes{}) != ANSWER; ++i)
            usleep(1000);
        kill(child, seams.stopSignal);
    }
    Outcome run;
    const kit::ProcessEnd end = kit::awaitProcess(child, 20);
    run.status = end.status;
    run.signal = end.signal;
    if (read(pipeEnds[0], &run.report, sizeof run.report) != static_cast<ssize_t>(sizeof run.report))
        run.report = Report{};
    close(pipeEnds[0]);
    // A device whose port was never opened, or is still open, gives up.
    player.awaitPlayed(50);
    const devsim::Session& session = player.finish();
    if (const auto file = kit::fileBytes(directory + "/Pelikord.txt")) {
        run.fileExists = true;
        run.file.assign(file->begin(), file->end());
    }
    run.messages = kit::fileText(directory + "/.messages");
    run.deviceReceived = session.received;
    kit::removeDirectory(directory);
    return run;
}

// What is wrong with the run, whose failing call failed with `error`; empty
// when nothing is.
std::string faultsOf(const Outcome& run, int error) {
    if (run.signal != 0) return "killed by signal " + std::to_string(run.signal);
    if (run.status == -1) return "did not end within 20 s";
    std::string wrong;
    const Bytes file(run.file.begin(), run.file.end());
    const bool captured = run.status == 2 && run.file == std::string(ANSWER.begin(), ANSWER.end());
    const bool failedCleanly = run.status >= 101 && run.status <= 108;
    if (!captured && !failedCleanly)
        wrong += "status " + std::to_string(run.status) + " with file \"" + printable(run.file) + "\"; ";
    // Untouched when it could not be opened; otherwise only received bytes.
    const bool untouched = run.status == 108 && run.file == EARLIER;
    if (!untouched && !isPrefix(file, ANSWER)) wrong += "file holds \"" + printable(run.file) + "\"; ";
    if (!isPrefix(run.deviceReceived, SENT))
        wrong += "device received \"" + printable(std::string(run.deviceReceived.begin(), run.deviceReceived.end())) +
                 "\"; ";
    if (failedCleanly) {
        const std::string code = "#" + std::to_string(run.status) + " - ";
        if (run.messages.compare(0, code.size(), code) != 0) wrong += "message \"" + printable(run.messages) + "\"; ";
        // Then the system's reason, for a person; a terminal read that fails
        // with EIO is a device gone from under it.
        if (run.messages.find("\npelikord: ") == std::string::npos) wrong += "no reason after the message; ";
        const bool goneDevice = run.status == ERR_PORT_READ && error == EIO;
        if (goneDevice && run.messages.find(": the device hung up (unplugged?)\n") == std::string::npos)
            wrong += "a gone device not told as such: \"" + printable(run.messages) + "\"; ";
    }
    return wrong;
}

// One pass: every step of a run failed in turn with one error.
struct Pass {
    const char* name;
    const char* speed;
    int error;
};

class SystemCallFaults : public testing::TestWithParam<Pass> {};

TEST_P(SystemCallFaults, EveryFailureEndsWithADefinedOutcome) {
    std::map<int, int> statuses;
    const bool listing = std::getenv("PELIKORD_FAULTS_LIST") != nullptr;  // every run's step, call and status
    int runs = 0;
    int problems = 0;
    int known = 0;
    std::set<std::string> seenKnown;
    const Pass& pass = GetParam();
    const std::string settings = std::string("BAUD=") + pass.speed;
    const Outcome clean = runWithFault(settings, 0, 0);
    ASSERT_EQ(faultsOf(clean, 0), "") << "without a fault, at " << pass.speed;
    ASSERT_EQ(clean.status, 2);
    ASSERT_FALSE(clean.report.injected);
    long failAt = 1;
    for (; failAt <= MAX_STEPS; ++failAt) {
        const Outcome run = runWithFault(settings, failAt, pass.error);
        ++runs;
        if (!run.report.injected && run.signal == 0 && run.status != -1) break;  // past the last step
        ++statuses[run.status];
        if (listing)
            std::printf("  %s at %s, step %ld, %s: %d\n", std::strerror(pass.error), pass.speed, failAt,
                        run.report.call, run.status);
        const std::string wrong = faultsOf(run, pass.error);
        if (!wrong.empty() && KNOWN_FAULTS.count(run.report.call) != 0) {
            std::printf("known fault: %s at %s, step %ld, %s: %s\n", std::strerror(pass.error), pass.speed, failAt,
                        run.report.call, wrong.c_str());
            ++known;
            seenKnown.insert(run.report.call);
        } else if (!wrong.empty()) {
            ++problems;
            ADD_FAILURE() << std::strerror(pass.error) << " at " << pass.speed << ", step " << failAt << ", "
                          << run.report.call << ": " << wrong;
        }
    }
    EXPECT_LE(failAt, MAX_STEPS) << "the runs never ended without a failure";
    std::printf("fault injection, %s at %s: steps 1 to %ld failed in turn\n", std::strerror(pass.error), pass.speed,
                failAt - 1);
    std::string summary;
    for (const auto& [status, count] : statuses) summary += " " + std::to_string(status) + "x" + std::to_string(count);
    for (const std::string& call : KNOWN_FAULTS)
        if (seenKnown.count(call) == 0)
            std::printf("known fault no longer seen, remove it from the list: %s\n", call.c_str());
    std::printf("fault injection: %d runs, %d with a wrong outcome, %d known; statuses:%s\n", runs, problems, known,
                summary.c_str());
}

// A standard speed, with either failure, and a speed of its own, which takes
// other calls (termios2).
INSTANTIATE_TEST_SUITE_P(Passes, SystemCallFaults,
                         testing::Values(Pass{"EioAt9600", "9600", EIO}, Pass{"EintrAt9600", "9600", EINTR},
                                         Pass{"EioAt12345", "12345", EIO}),
                         [](const testing::TestParamInfo<Pass>& entry) { return std::string(entry.param.name); });

// tcsetattr succeeds when the driver took any of the settings, so a format
// the driver kept from before is only seen by reading it back. A real one is
// in the hardware guest (ftdi_sio and 6 data bits); here the seam makes a
// pseudo-terminal act as such a port, with no exemption of its own.
TEST(DriverFormat, AFormatTheDriverDidNotTakeEndsTheRunWithItsError) {
    struct Row {
        const char* settings;
        int status;
        const char* reason;  // after the message; nullptr: a capture, no reason
    };
    const Row rows[] = {
        {"BAUD=9600 DATA=8 PARITY=N", 2, nullptr},
        {"BAUD=9600 DATA=6 PARITY=N", ERR_SET_STATE,
         "MODEM: the driver did not take the data bits, parity and stop bits asked for"},
        {"BAUD=9600 DATA=8 PARITY=E", ERR_SET_STATE,
         "MODEM: the driver did not take the data bits, parity and stop bits asked for"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings);
        const Outcome run = runWithFault(row.settings, 0, 0, Seams{true, false});
        EXPECT_EQ(run.status, row.status) << printable(run.messages);
        EXPECT_TRUE(run.deviceReceived.empty() || row.status == 2) << "nothing sent on a line set wrong";
        if (row.reason != nullptr) {
            EXPECT_NE(run.messages.find(row.reason), std::string::npos) << printable(run.messages);
        }
    }
}

// A pseudo-terminal has no modem lines; through the seam it has, and the
// levels the program sets while the port is in use and after the capture
// reach them, after a capture stopped by a signal too (a real UART's are in
// the hardware guest).
TEST(ModemLines, TheLevelsAskedForReachTheLines) {
    struct Row {
        const char* settings;
        const char* inUse;
        const char* after;
        int stopSignal;  // 0: the end marker ends the capture
    };
    const Row rows[] = {
        {"BAUD=9600 RTS=01 DTR=10", "DTR", "RTS", 0},       {"BAUD=9600 RTS=10 DTR=01", "RTS", "DTR", 0},
        {"BAUD=9600 RTS=1 DTR=1", "DTR+RTS", "DTR+RTS", 0}, {"BAUD=9600 RTS=0 DTR=0", "none", "none", 0},
        {"BAUD=9600 RTS=01 DTR=10", "DTR", "RTS", SIGTERM}, {"BAUD=9600 RTS=10 DTR=01", "RTS", "DTR", SIGINT},
        {"BAUD=9600 RTS=0 DTR=0", "none", "none", SIGHUP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.settings) + ", signal " + std::to_string(row.stopSignal));
        const Outcome run = runWithFault(row.settings, 0, 0, Seams{false, true, row.stopSignal});
        EXPECT_EQ(run.status, row.stopSignal == 0 ? 2 : -1) << printable(run.messages);
        EXPECT_EQ(run.signal, row.stopSignal);
        EXPECT_STREQ(run.report.linesInUse, row.inUse);
        EXPECT_STREQ(run.report.linesAfter, row.after);
    }
}

}  // namespace
