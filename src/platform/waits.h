// The waits between ticks, on every platform (waits.cpp).
#pragma once

#include <cstdint>

// Waits until the tick count (GetTickCount) reads `tick`, or less once a stop
// is asked for: the caller looks at the clock again either way. A tick that
// has come already returns at once.
void sleepUntilTick(std::uint32_t tick);

// Waits until a byte has arrived at the port (`port`, its HANDLE), until the
// tick count reads `tick`, or until a stop is asked for, whichever comes
// first: the caller reads the port and looks at the clock again either way.
// POSIX sleeps; Windows returns at once, since there the port's own reads
// wait up to a tick of the system clock for a byte, and its tick count moves
// only with that clock.
void awaitPortUntilTick(void* port, std::uint32_t tick);

// Whether a byte has arrived at the port (`port`, its HANDLE) and waits to
// be read, without waiting for one: the capture looks at its limits at the
// first moment none waits, although the port's reads wait a while for one.
bool byteWaiting(void* port);
