// Stop requests, on every platform (stops.cpp).
#pragma once

// Whether a stop was asked for while the port was open: on POSIX by SIGINT,
// SIGTERM or SIGHUP; never on Windows, which ends a program without asking.
bool stopRequested();
// Ends the process by the signal that asked it to stop, if one did.
void endIfStopped();
