// The operating-system services the program uses, by their Windows names.
// On Windows they come from the system; elsewhere from our own implementation
// (posix/winapi.h declares them with the same names, records and contracts).
#pragma once

#ifdef _WIN32
// Only the kernel and user services: the rest of <windows.h> brings names
// such as `byte`, min and max into every file.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "posix/winapi.h"
#endif

// Ends the process with the code as its exit status, standard output flushed.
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
