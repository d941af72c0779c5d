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

#include "notes.h"
#include "process.h"
#include "stops.h"
