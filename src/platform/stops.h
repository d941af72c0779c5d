// Stop requests and the sleep between ticks, on every platform.
#pragma once

#include <cstdint>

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
