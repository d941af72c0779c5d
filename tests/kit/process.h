// Starting a program under test as a process of its own, and waiting for its
// end with a deadline. POSIX only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Starts `command` in `directory`: standard input from /dev/null, standard
// output and error into directory/.stdout and .stderr, except the streams
// named in `closedStreams` ("2", "012"), which start closed. Returns its
// process id; throws std::runtime_error when it cannot start.
int startProgram(const std::vector<std::string>& command, const std::string& directory,
                 const std::string& closedStreams = "");

// The words of an argument string, split at spaces only: a tab stays inside
// its word, as the program itself takes it.
std::vector<std::string> wordsOf(const std::string& arguments);

struct ProcessEnd {
    int status = -1;  // exit status; -1: ended by a signal, or killed after its deadline
    int signal = 0;   // the signal that ended it by itself, if one did
    bool timedOut = false;
    std::int64_t endedUs = 0;  // when the end was seen, on devsim's clock
    double userSeconds = 0;
    double systemSeconds = 0;
    long contextSwitches = 0;  // voluntary and involuntary: how often it gave up a CPU
};

// Waits for the child `pid` at most `deadlineSeconds`, then kills it. The end
// is seen as it happens, not at the next turn of a polling loop, so that
// endedUs can be timed against.
ProcessEnd awaitProcess(int pid, double deadlineSeconds);

// The exit status of awaitProcess: -1 after a signal or the deadline.
int waitProcess(int pid, double deadlineSeconds);

}  // namespace kit
