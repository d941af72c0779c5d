#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

static std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Under Wine a COM port is a link in the prefix's dosdevices folder; COM7
// keeps clear of the one the end-to-end tests use.
static std::string portFor(const Target& target, const std::string& devicePath) {
    if (!target.underWine) return devicePath;
    const std::string prefix = environmentOr("WINEPREFIX", environmentOr("HOME", "/root") + "/.wine");
    const fs::path link = fs::path(prefix) / "dosdevices" / "com7";
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(devicePath, link);
    return "COM7";
}

static std::vector<std::string> commandFor(const Target& target, const std::string& arguments) {
    std::vector<std::string> words = target.prefix;
    std::istringstream split(arguments);
    for (std::string word; std::getline(split, word, ' ');)
        if (!word.empty()) words.push_back(word);
    return words;
}

// Waits for the process through a pidfd, so that its end is seen at once
// rather than at the next turn of a polling loop.
static void awaitEnd(pid_t pid, double deadlineSeconds, RunOutcome& outcome) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd == -1) throw std::runtime_error("pidfd_open failed");
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = poll(&ended, 1, static_cast<int>(deadlineSeconds * 1000));
    outcome.exitUs = devsim::monotonicMicros();
    close(pidfd);
    if (ready != 1) kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    outcome.userSeconds = seconds(usage.ru_utime);
    outcome.systemSeconds = seconds(usage.ru_stime);
    outcome.exitStatus = ready == 1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static devsim::Bytes contentsOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

static std::string startOfOutput(const std::string& folder) {
    devsim::Bytes output = contentsOf(folder + "/.stdout");
    const devsim::Bytes errors = contentsOf(folder + "/.stderr");
    output.insert(output.end(), errors.begin(), errors.end());
    return {output.begin(), output.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(output.size(), 400))};
}

// The recorded file, whatever case the program gave its name.
static devsim::Bytes recordedFile(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "pelikord.txt") return contentsOf(entry.path());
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
static std::string newRunFolder() {
    char folderTemplate[] = "/tmp/pelikord-bench.XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) throw std::runtime_error("no temporary folder");
    return folderTemplate;
}

RunOutcome runAgainstDevice(const Target& target, const std::string& arguments, const devsim::Script& script,
                            double deadlineSeconds) {
    devsim::PtyDevice device;
    const std::string folder = newRunFolder();
    const std::string port = portFor(target, device.path());
    std::atomic<bool> stop{false};
    auto played = std::async(std::launch::async, [&] {
        observeInRealTime();
        return device.play(script, stop);
    });
    RunOutcome outcome;
    try {
        const auto command = commandFor(target, "PORT=" + port + " " + arguments);
        outcome.spawnUs = devsim::monotonicMicros();
        awaitEnd(devsim::startProgram(command, folder), deadlineSeconds, outcome);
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
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return outcome;
}

RunOutcome runWithoutDevice(const Target& target, const std::string& arguments, double deadlineSeconds) {
    const std::string folder = newRunFolder();
    RunOutcome outcome;
    const auto command = commandFor(target, arguments);
    outcome.spawnUs = devsim::monotonicMicros();
    awaitEnd(devsim::startProgram(command, folder), deadlineSeconds, outcome);
    outcome.output = startOfOutput(folder);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return outcome;
}
