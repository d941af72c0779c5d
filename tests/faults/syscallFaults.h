// Makes one system call of the POSIX layer fail. The test executable is
// linked with --wrap for every call the layer makes, so each of them passes
// through here; while armed, the calls are counted in steps and the call that
// starts step `failAt` fails with `error` instead of doing its work (close
// still closes, as Linux does when close reports an error).
//
// A step is one call, except that a run of reads that find nothing waiting,
// or of waits that end at the next tick with nothing come (the capture
// loop's polling of a silent port), with the call that ends it, is one step:
// where in such a run the failure strikes makes no difference.
#pragma once

#include <string>

namespace faults {

void arm(long failAt, int error);
// Stops counting; says whether the failure was injected.
bool disarm();
long stepsTaken();
// The failed call, as "name(detail)"; empty when none failed.
std::string injectedCall();

// While on, a pseudo-terminal acts as the port of a driver that keeps 8 data
// bits and no parity whatever it is asked (as ftdi_sio keeps its format when
// asked for 6 data bits): tcsetattr takes the other settings, and ttyname
// names a USB adapter, so the device is no pseudo-terminal to the layer.
void actAsEightBitDriver(bool on);

// While on, a pseudo-terminal acts as a port with modem lines, both lowered
// at first: TIOCMBIS and TIOCMBIC raise and lower DTR and RTS here.
void simulateModemLines(bool on);
// The lines raised ("DTR+RTS", "DTR", "RTS" or "none") when the port was
// first written to (empty: never), and now.
std::string linesAtFirstWrite();
std::string linesNow();

}  // namespace faults
