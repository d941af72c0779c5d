// Process start and end, on every platform.
#pragma once

#include <cstdint>

// Ends the process with the code as its exit status, standard output flushed;
// after a stop request (see stopRequested), by the signal that asked for it.
[[noreturn]] void endProcess(int code);

// Test seam: while a hook is set, endProcess calls it first. A hook that
// throws lets a test observe the end without the test process ending.
using ProcessEndHook = void (*)(int code);
void setProcessEndHook(ProcessEndHook hook);

// The argument string of a Windows command line: the command line without
// its program name and the blanks around it.
const char* argumentStringOf(const char* commandLine);

// Process start: readies the process and returns a writable copy of its
// argument string, which lives until the process ends. On Windows it is cut
// from the command line by argumentStringOf; on POSIX argc and argv give it.
char* processArguments(int argc, char** argv);

// Notes for a person at a prompt, in English, after the messages as they
// stand. POSIX writes each as a line "pelikord: ..." to standard error; the
// windowless Windows program has no console and writes nothing.
void noteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Notes the device or file the last failed service tried, as the system
// named it, and the system's reason, with a hint where one helps.
void noteLastFailure();
// The device or file that `name` opens here (POSIX: COM1 is /dev/ttyS0), in
// storage that the next call reuses.
const char* deviceNameOf(const char* name);

// Whether a stop was asked for while the port was open: on POSIX by SIGINT,
// SIGTERM or SIGHUP; never on Windows, which ends a program without asking.
bool stopRequested();
// Ends the process by the signal that asked it to stop, if one did.
void endIfStopped();

// Waits until the tick count (GetTickCount) reads `tick`, or less once a stop
// is asked for: the caller looks at the clock again either way. POSIX sleeps;
// Windows returns at once, and the caller's loop polls, since its sleeps and
// timeouts move in steps of the system clock's interval (15.6 ms).
void sleepUntilTick(std::uint32_t tick);
