// The tick clock (clock.cpp): GetTickCount, and the waits that end with one
// of its ticks. A loop that acts on whole ticks can sleep between them and
// still decide exactly when a spinning one would.
#pragma once

#include "winapi.h"

// Waits until the descriptor `fd` has something to read or has hung up, until
// GetTickCount reads `tick`, or until a signal comes; fd -1 waits for the
// tick or a signal alone. True when the descriptor is ready, when a signal
// cut the wait short, or when the wait itself failed, so that the caller's
// read tells what is there.
bool awaitInputOrTick(int fd, DWORD tick);
