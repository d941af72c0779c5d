// What a person at a POSIX prompt is told, and the signals that stop a run
// there: the windowless Windows program has no console to write to, and
// Windows ends a program (Task Manager, taskkill) without asking it first.
#include "../platform.h"

void noteLine(const char*, ...) {}
void noteLastFailure() {}
const char* deviceNameOf(const char* name) { return name; }
bool stopRequested() { return false; }
void endIfStopped() {}
