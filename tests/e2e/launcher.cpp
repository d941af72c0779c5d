/*
 * Turns a string of program arguments into a command that runs the binary either directly or
 * through Wine, then runs a command under a deadline and collects its exit code, timing and
 * output. The environment is read once into a Launcher, whose other methods branch on the stored
 * underWine and programUid. Where programUid is set, admit has to run before the program starts,
 * because the program then no longer has root's access to the device and directory.
 */
#include "launcher.h"

#include "devsim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

static std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

// nobody: no groups, no home, nothing of root's.
static const int ORDINARY_UID = 65534;

Launcher Launcher::fromEnvironment() {
    Launcher launcher;
    launcher.build = environmentOr("PELIKORD_BUILD", "native");
    launcher.binary = environmentOr("PELIKORD_BINARY", "");
    // Searching backwards from position 0 makes this a prefix test: "windows-x" matches,
    // "my-windows" does not.
    launcher.underWine = launcher.build.rfind("windows", 0) == 0;
    if (launcher.binary.empty()) throw std::runtime_error("PELIKORD_BINARY is not set");
    if (launcher.underWine && environmentOr("PELIKORD_WINE_STARTER", "").empty())
        throw std::runtime_error("PELIKORD_WINE_STARTER is not set");
    // Root passes file permission checks an ordinary user would fail, so a native run gives it up.
    // A programUid of -1 means no change of user.
    if (!launcher.underWine && geteuid() == 0) launcher.programUid = ORDINARY_UID;
    std::istringstream emulator(environmentOr("PELIKORD_EMULATOR", ""));
    for (std::string word; emulator >> word;) launcher.emulator.push_back(word);
    return launcher;
}

// Under Wine a COM port is a link in the prefix's dosdevices folder.
static const char* const WINE_COM_PORT = "com5";

std::string Launcher::portFor(const std::string& devicePath) const {
    if (!underWine) return devicePath;
    const std::string link = environmentOr("WINEPREFIX", "") + "/dosdevices/" + WINE_COM_PORT;
    // symlink fails if the name exists, so a link from an earlier call goes first. An absent link
    // is no error here.
    unlink(link.c_str());
    if (symlink(devicePath.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
    return "COM5";
}

std::string Launcher::missingPort() const { return underWine ? "COM9" : "/dev/pelikord-no-such-port"; }

// A Windows command line holds at most 32767 characters, terminator included.
static const std::size_t WINDOWS_COMMAND_LINE_LIMIT = 32767;

std::string Launcher::cannotPass(const std::string& arguments) const {
    // The sum leaves out the terminator, hence >=. The name and space take 13 characters, so 32753
    // characters of arguments still fit and 32754 are refused.
    if (underWine && std::string("pelikord.exe ").size() + arguments.size() >= WINDOWS_COMMAND_LINE_LIMIT)
        return "a Windows command line holds at most 32767 characters";
    return {};
}

static std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative and would index before the table;
        // cast, it gives 'E' and '9'.
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// Wine's drive Z: is the root of the Unix file system.
static std::string windowsPathOf(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::vector<std::string> Launcher::command(const std::string& arguments) const {
    std::vector<std::string> words;
    std::istringstream split(arguments);
    // Only spaces separate words, and a run of them counts as one; quotes have no special meaning.
    for (std::string word; std::getline(split, word, ' ');)
        if (!word.empty()) words.push_back(word);
    if (!underWine) {
        // Each insert goes to the front, so the order is built backwards: setpriv, emulator,
        // binary, arguments.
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
    // In hex the command line is a single word without spaces or quotes, so no quoting on the way
    // can alter it.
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
    // Only direct entries are visited. The call stands before && so that one failure does not skip
    // the rest.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        admitted = owned(entry.path().string()) && admitted;
    if (!admitted) throw std::runtime_error("cannot hand " + devicePath + " and " + directory + " to the program's user");
}

int waitProcess(int pid, double deadlineSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait is short; it reaps the child, which
            // would otherwise stay a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Exit codes are 0 to 255, so -1 can stand for a signal or a missed deadline.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

RunResult runProcess(const std::vector<std::string>& command, const std::string& directory, double deadlineSeconds,
                     const std::string& closedStreams) {
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    result.startedAtUs = devsim::monotonicMicros();
    const int pid = devsim::startProgram(command, directory, closedStreams);
    result.exitCode = waitProcess(pid, deadlineSeconds);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read after the wait, when the program has ended; a run killed at its deadline still yields
    // what it had written.
    result.out = contentsOf(directory + "/.stdout");
    result.err = contentsOf(directory + "/.stderr");
    return result;
}
