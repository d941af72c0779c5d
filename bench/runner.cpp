#include "runner.h"

#include "kit/directory.h"
#include "kit/port.h"
#include "kit/process.h"

#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

static std::vector<std::string> commandFor(const Target& target, const std::string& arguments) {
    std::vector<std::string> words = target.prefix;
    const std::vector<std::string> given = kit::wordsOf(arguments);
    words.insert(words.end(), given.begin(), given.end());
    return words;
}

// Its end is seen at once, which the start-up and stop figures time.
static void awaitEnd(pid_t pid, double deadlineSeconds, RunOutcome& outcome) {
    const kit::ProcessEnd end = kit::awaitProcess(pid, deadlineSeconds);
    outcome.exitUs = end.endedUs;
    outcome.userSeconds = end.userSeconds;
    outcome.systemSeconds = end.systemSeconds;
    outcome.exitStatus = end.status;
}

static std::string startOfOutput(const std::string& folder) {
    const std::string output = kit::fileText(folder + "/.stdout") + kit::fileText(folder + "/.stderr");
    return output.substr(0, 400);
}

// The recorded file, whatever case the program gave its name.
static devsim::Bytes recordedFile(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "pelikord.txt") return kit::fileBytes(entry.path().string()).value_or(devsim::Bytes{});
    }
    return {};
}

// The programs it starts must not inherit the priority; where the system
// cannot promise that (SCHED_RESET_ON_FORK is Linux's), it stays normal.
bool observeInRealTime() {
#ifdef SCHED_RESET_ON_FORK
    sched_param priority{};
    priority.sched_priority = 10;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) == 0;
#else
    return false;
#endif
}

// Each run gets a folder of its own for the recorded file.
static std::string newRunFolder() { return kit::newDirectory("bench"); }

RunOutcome runAgainstDevice(const Target& target, const std::string& arguments, const devsim::Script& script,
                            double deadlineSeconds) {
    devsim::PtyDevice device;
    const std::string folder = newRunFolder();
    // COM7 keeps clear of the one the end-to-end tests use.
    const std::string port = kit::portFor(device.path(), target.underWine, 7);
    std::atomic<bool> stop{false};
    auto played = std::async(std::launch::async, [&] {
        observeInRealTime();
        return device.play(script, stop);
    });
    RunOutcome outcome;
    try {
        const auto command = commandFor(target, "PORT=" + port + " " + arguments);
        outcome.spawnUs = devsim::monotonicMicros();
        awaitEnd(kit::startProgram(command, folder), deadlineSeconds, outcome);
    } catch (...) {
        stop = true;
        played.wait();
        throw;
    }
    // The device notices the closing by itself; the stop is for a program
    // that never opened the port.
    if (played.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) stop = true;
    outcome.session = played.get();
    outcome.file = recordedFile(folder);
    outcome.output = startOfOutput(folder);
    kit::removeDirectory(folder);
    return outcome;
}

RunOutcome runWithoutDevice(const Target& target, const std::string& arguments, double deadlineSeconds) {
    const std::string folder = newRunFolder();
    RunOutcome outcome;
    const auto command = commandFor(target, arguments);
    outcome.spawnUs = devsim::monotonicMicros();
    awaitEnd(kit::startProgram(command, folder), deadlineSeconds, outcome);
    outcome.output = startOfOutput(folder);
    kit::removeDirectory(folder);
    return outcome;
}
