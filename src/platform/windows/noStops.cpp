// The signals that stop a run at a POSIX prompt, and the sleeps between
// ticks: Windows ends a program (Task Manager, taskkill) without asking it
// first, and its loops poll.
#include "../stops.h"

bool stopRequested() { return false; }
void endIfStopped() {}
void sleepUntilTick(std::uint32_t) {}
