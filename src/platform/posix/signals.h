// Stop signals (signals.cpp): from the port's opening on, SIGINT, SIGTERM and
// SIGHUP ask the run to stop rather than end the process where it stands.
#pragma once

void takeStopSignals();
