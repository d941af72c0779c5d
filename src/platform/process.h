// Process start and end, on every platform.
#pragma once

// Ends the process with the code as its exit status, standard output flushed;
// after a stop request (see stopRequested, stops.h), by the signal that asked
// for it.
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
