// Runs one capture program (the native binary, pelikord.exe under Wine, or
// the reference reader) against a simulated device on a pseudo-terminal and
// collects what both sides saw.
#pragma once

#include "devsim.h"

#include <sched.h>
#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

struct Target {
    std::string name;                 // "native", "windows64", "reference"
    std::vector<std::string> prefix;  // the command before the argument words
    bool underWine = false;
};

struct RunOutcome {
    int exitStatus = -1;       // -1: killed after its deadline, or ended by a signal
    std::int64_t spawnUs = 0;  // monotonic clock, right before the process was started
    std::int64_t exitUs = 0;   // when its end was noticed
    double userSeconds = 0;
    double systemSeconds = 0;
    long wakeups = 0;  // context switches, voluntary and involuntary
    devsim::Session session;
    devsim::Bytes file;  // the recorded file, "Pelikord.txt" in the run's own folder
    std::string output;  // the start of what the process wrote to its standard output and error
};

// One program against its device, in steps, so that many can run at once.
// The device plays from the construction on, its thread held to
// `deviceCpus` when given; start() starts the program, on the CPUs of the
// calling thread; finish() awaits its end and gathers what both sides saw.
// A run dropped before its finish stops its device and its program.
class DeviceRun {
public:
    DeviceRun(const Target& target, const devsim::Script& script, const cpu_set_t* deviceCpus = nullptr);
    ~DeviceRun();
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // `arguments` holds the words after PORT=...; PORT is filled in for the device.
    void start(const std::string& arguments);
    RunOutcome finish(double deadlineSeconds);

private:
    Target target_;
    devsim::Script script_;
    devsim::PtyDevice device_;
    std::string folder_;
    std::atomic<bool> stop_{false};
    std::future<devsim::Session> played_;
    int pid_ = -1;
    std::int64_t spawnUs_ = 0;
};

// One DeviceRun from start to finish.
RunOutcome runAgainstDevice(const Target& target, const std::string& arguments, const devsim::Script& script,
                            double deadlineSeconds);

// Runs the program with `arguments` alone, without a device.
RunOutcome runWithoutDevice(const Target& target, const std::string& arguments, double deadlineSeconds);

// Raises the calling thread to a real-time priority where allowed, so that on
// a busy machine the device and the clock that watch the program notice its
// events when they happen; processes it starts get the normal policy back.
// False when not allowed.
bool observeInRealTime();
