#include "kit/process.h"

#include "devsim.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kit {

int startProgram(const std::vector<std::string>& command, const std::string& directory,
                 const std::string& closedStreams) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const std::string targets[] = {"/dev/null", directory + "/.stdout", directory + "/.stderr"};
    for (int fd = 0; fd <= 2; ++fd) {
        if (closedStreams.find(static_cast<char>('0' + fd)) != std::string::npos)
            posix_spawn_file_actions_addclose(&actions, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, targets[fd].c_str(),
                                             fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // As from a prompt: the signals that stop a run have their default
    // action, even where the tests themselves were started with them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + command[0]);
    return pid;
}

std::vector<std::string> wordsOf(const std::string& arguments) {
    std::vector<std::string> words;
    std::istringstream split(arguments);
    for (std::string word; std::getline(split, word, ' ');)
        if (!word.empty()) words.push_back(word);
    return words;
}

// True once `pid` has ended, false at the deadline. A pidfd wakes the wait
// at the end itself; where the system has none, a short poll stands in.
static bool endsBefore(pid_t pid, double deadlineSeconds) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd != -1) {
        pollfd ended{pidfd, POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(deadlineSeconds * 1000));
        close(pidfd);
        return ready == 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

ProcessEnd awaitProcess(int pid, double deadlineSeconds) {
    ProcessEnd end;
    const bool ended = endsBefore(pid, deadlineSeconds);
    end.endedUs = devsim::monotonicMicros();
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    end.userSeconds = seconds(usage.ru_utime);
    end.systemSeconds = seconds(usage.ru_stime);
    end.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    end.timedOut = !ended;
    if (ended && WIFEXITED(status)) end.status = WEXITSTATUS(status);
    if (ended && WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

int waitProcess(int pid, double deadlineSeconds) { return awaitProcess(pid, deadlineSeconds).status; }

}  // namespace kit
