// Runs one capture program (the native binary, pelikord.exe under Wine, or
// the reference loop) against a simulated device on a pseudo-terminal and
// collects what both sides saw.
#pragma once

#include "devsim.h"

#include <cstdint>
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
    devsim::Session session;
    devsim::Bytes file;  // the recorded file, "Pelikord.txt" in the run's own folder
    std::string output;  // the start of what the process wrote to its standard output and error
};

// `arguments` holds the words after PORT=...; PORT is filled in for the device.
RunOutcome runAgainstDevice(const Target& target, const std::string& arguments, const devsim::Script& script,
                            double deadlineSeconds);

// Runs the program with `arguments` alone, without a device.
RunOutcome runWithoutDevice(const Target& target, const std::string& arguments, double deadlineSeconds);

// Raises the calling thread to a real-time priority where allowed, so that on
// a busy machine the device and the clock that watch the program notice its
// events when they happen; processes it starts get the normal policy back.
// False when not allowed.
bool observeInRealTime();
