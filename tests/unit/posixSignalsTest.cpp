// Signals on POSIX: the stop signals once a port is open, each in a process
// of its own, and the waits of the services, which a signal interrupts and
// which must then go on.
#include "platform/platform.h"
#include "platform/posix/handles.h"

#include "devsim.h"
#include "emulated.h"
#include "kit/dcb.h"
#include "kit/directory.h"
#include "kit/fill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

HANDLE openPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

struct ChildEnd {
    int status = -1;  // -1: ended by a signal
    int signal = 0;
};

// Runs `body` in a child process, which opens the port at `path`; the port's
// exclusive use is read afterwards through a descriptor of the parent's.
ChildEnd inChild(const std::function<int(const std::string& path)>& body, bool& exclusiveAfter) {
    devsim::PtyDevice device;
    const int observer = open(device.path().c_str(), O_RDWR | O_NOCTTY);
    const pid_t child = fork();
    if (child == 0) std::exit(body(device.path()));  // with the process end's own work
    int status = 0;
    waitpid(child, &status, 0);
    int exclusive = 1;
    ioctl(observer, TIOCGEXCL, &exclusive);
    exclusiveAfter = exclusive != 0;
    close(observer);
    ChildEnd end;
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

TEST(PosixStopSignals, AStopIsAskedForThenTheProcessEndsByTheSignal) {
    SKIP_UNDER_EMULATOR("TIOCGEXCL");
    struct Row {
        const char* name;
        std::function<int(const std::string& path)> body;
        ChildEnd end;
    };
    const Row rows[] = {
        {"SIGTERM, then the end of the run",
         [](const std::string& path) {
             openPort(path);
             raise(SIGTERM);
             if (!stopRequested()) return 1;
             endProcess(2);
         },
         {-1, SIGTERM}},
        {"a second SIGHUP ends at once",
         [](const std::string& path) {
             openPort(path);
             raise(SIGHUP);
             raise(SIGHUP);
             return 3;
         },
         {-1, SIGHUP}},
        // The settle delay, or a wait of the capture's, that begins after
        // the stop came is not sat out.
        {"a wait after the stop ends at once",
         [](const std::string& path) {
             openPort(path);
             raise(SIGINT);
             const DWORD start = GetTickCount();
             sleepUntilTick(start + 20000);
             return GetTickCount() - start < 5000 ? 5 : 6;
         },
         {5, 0}},
        {"SIGINT ignored by the caller stays ignored",
         [](const std::string& path) {
             signal(SIGINT, SIG_IGN);
             CloseHandle(openPort(path));
             raise(SIGINT);
             return stopRequested() ? 4 : 0;
         },
         {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool exclusiveAfter = true;
        const ChildEnd end = inChild(row.body, exclusiveAfter);
        EXPECT_EQ(end.status, row.end.status);
        EXPECT_EQ(end.signal, row.end.signal);
        EXPECT_FALSE(exclusiveAfter) << "the port is free again";
    }
}

// A signal that interrupts a wait must not end a write: it goes on until its
// byte is written.
class InterruptedWaits : public testing::Test {
protected:
    void SetUp() override {
        struct sigaction nothing {};
        nothing.sa_handler = [](int) {};
        sigemptyset(&nothing.sa_mask);  // no SA_RESTART: the wait returns EINTR
        sigaction(SIGUSR1, &nothing, &previous);
        directory = kit::newDirectory("signals");
        fifo = directory + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        otherEnd = open(fifo.c_str(), O_RDWR);  // never waits for a partner
        ASSERT_NE(otherEnd, -1);
    }
    void TearDown() override {
        endInterrupting();
        close(otherEnd);
        sigaction(SIGUSR1, &previous, nullptr);
        kit::removeDirectory(directory);
    }
    // Signals this thread every few milliseconds, calling `step` in between,
    // until `step` says it is done or the test ends the interruptions.
    void interruptWhile(const std::function<bool()>& step) {
        const pthread_t target = pthread_self();
        interrupter = std::thread([this, target, step] {
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                pthread_kill(target, SIGUSR1);
            } while (!interrupted && !step());
        });
    }
    void endInterrupting() {
        interrupted = true;
        if (interrupter.joinable()) interrupter.join();
    }
    // Interrupts this thread while taking from `fd`, without waiting, until
    // `total` bytes are in. For the first `idleSteps` steps nothing is taken,
    // so that a write is sure to be waiting, with nothing written, when a
    // signal comes.
    void drainWhileInterrupting(int fd, std::size_t total, int idleSteps) {
        ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        interruptWhile([this, fd, total, idleSteps, steps = 0]() mutable {
            if (++steps < idleSteps) return false;
            char chunk[16384];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            drained += n > 0 ? static_cast<std::size_t>(n) : 0;
            return drained >= total;
        });
    }
    // Ends the interruptions once all that was written is taken, or soon
    // after, when the write gave up early.
    void endDrain(std::size_t written) {
        for (int i = 0; i < 2000 && drained < written; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        endInterrupting();
    }
    std::atomic<std::size_t> drained{0};
    std::atomic<bool> interrupted{false};
    struct sigaction previous {};
    std::string directory;
    std::string fifo;
    int otherEnd = -1;
    std::thread interrupter;
};

// A stop signal ends a sleep: the settle delay is not sat out after Ctrl-C.
TEST_F(InterruptedWaits, ASleepEndsAtASignal) {
    interruptWhile([] { return false; });
    const DWORD start = GetTickCount();
    sleepUntilTick(start + 20000);
    endInterrupting();
    EXPECT_LT(GetTickCount() - start, 5000u);
}

// A stop signal also ends the capture's wait for a byte or its next limit.
TEST_F(InterruptedWaits, AWaitForThePortEndsAtASignal) {
    devsim::PtyDevice device;
    const HANDLE port = openPort(device.path());
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    interruptWhile([] { return false; });
    const DWORD start = GetTickCount();
    awaitPortUntilTick(port, start + 20000);
    endInterrupting();
    EXPECT_LT(GetTickCount() - start, 5000u);
    CloseHandle(port);
}

// The fifo is full, so the write of one byte waits for the reader.
TEST_F(InterruptedWaits, AWriteGoesOnUntilItsByteIsWritten) {
    const HANDLE writer = CreateFileA(fifo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_EQ(fcntl(otherEnd, F_SETFL, O_NONBLOCK), 0);
    const std::size_t filled = kit::fillUntilFull(otherEnd);
    drainWhileInterrupting(otherEnd, filled + 1, 20);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(writer, "w", 1, &written, nullptr));
    EXPECT_EQ(written, 1u);
    endDrain(filled + written);
    EXPECT_EQ(drained, filled + 1);
    CloseHandle(writer);
}

// The device takes nothing for a while, so the write waits for it, and the
// signals come during that wait.
TEST_F(InterruptedWaits, AWriteToAPortWaitsOnForTheDevice) {
    const int device = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(device, -1);
    ASSERT_EQ(grantpt(device), 0);
    ASSERT_EQ(unlockpt(device), 0);
    const HANDLE port = openPort(ptsname(device));
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS longWait = kit::programsTimeouts(20000);
    ASSERT_TRUE(SetCommTimeouts(port, &longWait));
    const std::size_t filled = kit::fillUntilFull(fdOf(port));
    drainWhileInterrupting(device, filled + 1, 20);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, "p", 1, &written, nullptr));
    EXPECT_EQ(written, 1u);
    endDrain(filled + written);
    EXPECT_EQ(drained, filled + 1);
    CloseHandle(port);
    close(device);
}

}  // namespace
