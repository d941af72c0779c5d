// Starts one build of the program as a separate process: the native binary
// directly, a Linux build of another processor under its emulator, a Windows
// executable under Wine with the device mapped to a COM port. PELIKORD_BUILD
// names the build, PELIKORD_BINARY the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// What a test may need of the way the program runs that not every build
// has; Launcher::cannot says why one lacks it.
enum class Need {
    linuxFiles,      // Linux's own files and paths (/dev/full, a POSIX device path) and closed standard streams
    exclusivePorts,  // a second opener of a port in use is refused
    hangUps,         // a read from a port whose device vanished fails
    customRates,     // a rate between the standard ones reaches the kernel
    ownCpuTime,      // the CPU time counted is the program's, and its waits sleep
    ownWakeups,      // the process's context switches are the program's own waits
    cheapReads,      // a read of a byte that waits costs little next to a wait
    signals,         // the stop signals
};

// How long a build takes over what a test waits for, beyond the native pace.
struct Pacing {
    int holderOpensMs = 300;    // a second program, started, has the port open
    int closeGraceMs = 300;     // the device gives up a port the program never opened
    double captureSlackMs = 0;  // added to the longest capture a row allows
    // The CPU time a capture that waits may take beyond a run that captures
    // nothing, as a share of its length: a capture that polls takes it all.
    double idleCpuShare = 0.2;
};

struct Launcher {
    std::string build;   // "native", "windows64", ...
    std::string binary;  // as the program's user can run it: see programUid
    bool underWine = false;
    Pacing pacing;
    // The emulator's command words (PELIKORD_EMULATOR, say qemu-aarch64)
    // for a Linux build of another processor; empty: the program runs as it is.
    std::vector<std::string> emulator;
    // A Linux build runs as this ordinary user when the tests run as root,
    // as a user would run it, from a copy that user can read and run (the
    // build may lie where it cannot); -1: as whoever runs the tests. Wine
    // keeps its prefix to the user who made it, so Windows builds stay put.
    int programUid = -1;

    static Launcher fromEnvironment();
    // The PORT value that reaches the device at `devicePath`.
    std::string portFor(const std::string& devicePath) const;
    // A port name that no device answers to.
    std::string missingPort() const;
    // Why this build lacks `need`; empty when it has it.
    std::string cannot(Need need) const;
    // Whether the program's messages are on its standard output and error
    // (under Wine they are boxes, which the Wine tests read).
    bool showsMessagesOnStandardStreams() const { return !underWine; }
    // Why this build cannot be handed `arguments`; empty when it can.
    std::string cannotPass(const std::string& arguments) const;
    // The command that runs the program with the argument words. Under Wine
    // the starter PELIKORD_WINE_STARTER hands them over byte for byte.
    std::vector<std::string> command(const std::string& arguments) const;
    // Lets the program's user open the device and write in the directory.
    void admit(const std::string& devicePath, const std::string& directory) const;
};

// The launcher of this test process, read from the environment at first use.
const Launcher& launcher();

struct RunResult {
    int exitCode = -1;  // -1: killed after its deadline
    double seconds = 0;
    // User and system time of the process and of what it left in its group;
    // under Wine also what the prefix's wineserver spent meanwhile.
    double cpuSeconds = 0;
    long voluntarySwitches = 0;  // of the process and what it left (ProcessEnd)
    long involuntarySwitches = 0;
    std::int64_t startedAtUs = 0;  // just before the start, on devsim's clock
    std::string out;
    std::string err;
};

// Runs `command` in `directory` and waits at most `deadlineSeconds`; the
// standard streams named in `closedStreams` ("2", "012") start closed. A
// run that Wine could not start is tried again.
RunResult runProcess(const std::vector<std::string>& command, const std::string& directory, double deadlineSeconds,
                     const std::string& closedStreams = "");

}  // namespace kit
