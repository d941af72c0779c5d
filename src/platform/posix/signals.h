// Stop signals (stops.cpp): from the port's opening on, SIGINT, SIGTERM and
// SIGHUP ask the run to stop rather than end the process where it stands.
#pragma once

#include <csignal>

void takeStopSignals();

// Holds the stop signals back until releaseStopSignals, and returns the
// mask to release them with. A wait that takes that mask for its own
// (ppoll) after a look at stopRequested cannot miss a signal that came
// between the two: the signal waits, and interrupts the wait at once.
sigset_t holdStopSignals();
void releaseStopSignals(const sigset_t& unheld);
