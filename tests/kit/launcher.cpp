#include "kit/launcher.h"

#include "kit/directory.h"
#include "kit/environment.h"
#include "kit/hex.h"
#include "kit/port.h"
#include "kit/process.h"
#include "kit/wineserver.h"

#include "devsim.h"

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kit {

const Launcher& launcher() {
    static const Launcher instance = Launcher::fromEnvironment();
    return instance;
}

// nobody: no groups, no home, nothing of root's.
static const int ORDINARY_UID = 65534;

// A copy of the program that the ordinary user can read and run wherever the
// build lies: a checkout in root's home (mode 700) is closed to it. setpriv
// still holds root's capabilities when it starts the command, but qemu-user,
// started so, opens the program as that user. One per test process, in a
// folder of its own open to every user, removed when the process ends.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::string& program) : directory_(newDirectory("program")) {
        path_ = directory_ + "/" + std::filesystem::path(program).filename().string();
        std::error_code failed;
        std::filesystem::copy_file(program, path_, failed);
        if (failed || chmod(directory_.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) {
            removeDirectory(directory_);
            throw std::runtime_error("cannot copy " + program + " to where the program's user can run it");
        }
    }
    ~ProgramCopy() { removeDirectory(directory_); }
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

static std::string runnableByOrdinaryUser(const std::string& program) {
    static const ProgramCopy copy(program);
    return copy.path();
}

Launcher Launcher::fromEnvironment() {
    Launcher launcher;
    launcher.build = environmentOr("PELIKORD_BUILD", "native");
    launcher.binary = environmentOr("PELIKORD_BINARY", "");
    launcher.underWine = launcher.build.rfind("windows", 0) == 0;
    if (launcher.binary.empty()) throw std::runtime_error("PELIKORD_BINARY is not set");
    if (launcher.underWine && environmentOr("PELIKORD_WINE_STARTER", "").empty())
        throw std::runtime_error("PELIKORD_WINE_STARTER is not set");
    // Wine starts a program in about a second and adds its own pace to a
    // capture's end. A Windows program that waits still wakes at each tick of
    // Wine's millisecond clock, each time through the wineserver: the two
    // take about a tenth of the capture, up to a sixth on two loaded cores.
    // One that polls keeps its core and half of the server's busy: two
    // thirds of the capture and more.
    if (launcher.underWine) launcher.pacing = Pacing{1500, 2000, 2500, 0.3};
    if (!launcher.underWine && geteuid() == 0) {
        launcher.programUid = ORDINARY_UID;
        launcher.binary = runnableByOrdinaryUser(launcher.binary);
    }
    std::istringstream emulator(environmentOr("PELIKORD_EMULATOR", ""));
    for (std::string word; emulator >> word;) launcher.emulator.push_back(word);
    return launcher;
}

// Under Wine, COM5: the benchmark keeps to one of its own.
std::string Launcher::portFor(const std::string& devicePath) const { return kit::portFor(devicePath, underWine, 5); }

std::string Launcher::missingPort() const { return underWine ? "COM9" : "/dev/pelikord-no-such-port"; }

std::string Launcher::cannot(Need need) const {
    const bool emulated = !emulator.empty();
    switch (need) {
    case Need::linuxFiles:
        return underWine ? "needs the Linux program: Linux's files and paths, closed standard streams" : "";
    case Need::exclusivePorts: return underWine ? "Wine lets a second program open a serial device that is in use" : "";
    case Need::hangUps:
        return underWine ? "Wine reads nothing, not a failure, from a pseudo-terminal whose other side closed" : "";
    case Need::customRates:
        return emulated ? "qemu-user does not pass TCSETS2 (a non-standard rate) on to the kernel" : "";
    case Need::ownCpuTime: return emulated ? "under qemu-user the CPU time is mostly the emulator's own" : "";
    case Need::ownWakeups:
        // qemu-user's own threads switch a handful of times a run, whatever
        // the program does: they fit in any bound on a program's waits.
        return underWine ? "the Windows program waits for a byte a system tick at a time, and Wine's own processes "
                           "switch for each of its calls"
                         : "";
    case Need::cheapReads:
        return underWine ? "under Wine each one-byte read of a port is a round trip to the wineserver: at 115 200 "
                           "baud those alone take about half a core, too close to what polling takes to tell the "
                           "two apart (the silent row does)"
                         : "";
    case Need::signals: return underWine ? "Windows has no signals" : "";
    }
    return {};
}

// A Windows command line holds at most 32767 characters, terminator included.
static const std::size_t WINDOWS_COMMAND_LINE_LIMIT = 32767;

std::string Launcher::cannotPass(const std::string& arguments) const {
    if (underWine && std::string("pelikord.exe ").size() + arguments.size() >= WINDOWS_COMMAND_LINE_LIMIT)
        return "a Windows command line holds at most 32767 characters";
    return {};
}

// Wine's drive Z: is the root of the Unix file system.
static std::string windowsPathOf(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::vector<std::string> Launcher::command(const std::string& arguments) const {
    std::vector<std::string> words = wordsOf(arguments);
    if (!underWine) {
        words.insert(words.begin(), binary);
        words.insert(words.begin(), emulator.begin(), emulator.end());
        if (programUid != -1) {
            const std::string id = std::to_string(programUid);
            words.insert(words.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        return words;
    }
    // The words joined as the native entry joins them, behind the program's
    // name, handed over unchanged by the starter.
    std::string commandLine = "pelikord.exe";
    for (const std::string& word : words) commandLine += " " + word;
    return {environmentOr("PELIKORD_WINE", "wine"), environmentOr("PELIKORD_WINE_STARTER", ""), windowsPathOf(binary),
            hexOf(commandLine)};
}

// As a user's own virtual port (a socat pair, a simulator) would be, in the
// user's own directory with the files already in it.
void Launcher::admit(const std::string& devicePath, const std::string& directory) const {
    if (programUid == -1) return;
    const auto owned = [&](const std::string& path) {
        return chown(path.c_str(), static_cast<uid_t>(programUid), static_cast<gid_t>(-1)) == 0;
    };
    bool admitted = owned(devicePath) && owned(directory);
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        admitted = owned(entry.path().string()) && admitted;
    if (!admitted)
        throw std::runtime_error("cannot hand " + devicePath + " and " + directory + " to the program's user");
}

static RunResult runOnce(const std::vector<std::string>& command, const std::string& directory, double deadlineSeconds,
                         const std::string& closedStreams) {
    RunResult result;
    const bool underWine = launcher().underWine;
    const WineserverTime serverBefore = underWine ? wineserverTime() : WineserverTime{};
    const auto start = std::chrono::steady_clock::now();
    result.startedAtUs = devsim::monotonicMicros();
    const int pid = startProgram(command, directory, closedStreams);
    const ProcessEnd end = awaitProcess(pid, deadlineSeconds);
    result.exitCode = end.status;
    result.cpuSeconds = end.userSeconds + end.systemSeconds;
    if (underWine) result.cpuSeconds += wineserverSpent(serverBefore, wineserverTime());
    result.voluntarySwitches = end.voluntarySwitches;
    result.involuntarySwitches = end.involuntarySwitches;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.out = fileText(directory + "/.stdout");
    result.err = fileText(directory + "/.stderr");
    return result;
}

// Now and then Wine's loader cannot start a program at all: it says so on
// standard output and ends with 1 before the program ran, so a run that
// shows this is run again.
static const char* const WINE_COULD_NOT_START = "Application could not be started";
static const int WINE_START_TRIES = 3;

RunResult runProcess(const std::vector<std::string>& command, const std::string& directory, double deadlineSeconds,
                     const std::string& closedStreams) {
    RunResult result = runOnce(command, directory, deadlineSeconds, closedStreams);
    for (int tried = 1; tried < WINE_START_TRIES && result.out.find(WINE_COULD_NOT_START) != std::string::npos; ++tried)
        result = runOnce(command, directory, deadlineSeconds, closedStreams);
    return result;
}

}  // namespace kit
