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

// What every floor above may ask for; the ports, the names, the prompt and
// the last failure come from their own headers, included where they are used.
#include "process.h"
#include "stops.h"
#include "waits.h"
