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
    outcome.wakeups = end.voluntarySwitches + end.involuntarySwitches;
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

DeviceRun::DeviceRun(const Target& target, const devsim::Script& script, const cpu_set_t* deviceCpus)
    : target_(target), script_(script), folder_(newRunFolder()) {
    const bool pinned = deviceCpus != nullptr;
    played_ = std::async(std::launch::async, [this, pinned, cpus = pinned ? *deviceCpus : cpu_set_t{}] {
        if (pinned) sched_setaffinity(0, sizeof cpus, &cpus);
        observeInRealTime();
        return device_.play(script_, stop_);
    });
}

DeviceRun::~DeviceRun() {
    if (pid_ != -1) kit::awaitProcess(pid_, 0);
    if (played_.valid()) {
        stop_ = true;
        played_.wait();
    }
    kit::removeDirectory(folder_);
}

void DeviceRun::start(const std::string& arguments) {
    // COM7 keeps clear of the one the end-to-end tests use.
    const std::string port = kit::portFor(device_.path(), target_.underWine, 7);
    const auto command = commandFor(target_, "PORT=" + port + " " + arguments);
    spawnUs_ = devsim::monotonicMicros();
    pid_ = kit::startProgram(command, folder_);
}

RunOutcome DeviceRun::finish(double deadlineSeconds) {
    RunOutcome outcome;
    outcome.spawnUs = spawnUs_;
    awaitEnd(pid_, deadlineSeconds, outcome);
    pid_ = -1;
    // The device notices the closing by itself; the stop is for a program
    // that never opened the port.
    if (played_.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) stop_ = true;
    outcome.session = played_.get();
    outcome.file = recordedFile(folder_);
    outcome.output = startOfOutput(folder_);
    return outcome;
}

RunOutcome runAgainstDevice(const Target& target, const std::string& arguments, const devsim::Script& script,
                            double deadlineSeconds) {
    DeviceRun run(target, script);
    run.start(arguments);
    return run.finish(deadlineSeconds);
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
