// What a person at a POSIX prompt is told, the signals that stop a run
// there, and the sleeps between ticks: the windowless Windows program has no
// console to write to, Windows ends a program (Task Manager, taskkill)
// without asking it first, and its loops poll.
#include "../platform.h"

void noteLine(const char*, ...) {}
void noteLastFailure() {}
const char* deviceNameOf(const char* name) { return name; }
bool stopRequested() { return false; }
void endIfStopped() {}
void sleepUntilTick(std::uint32_t) {}
