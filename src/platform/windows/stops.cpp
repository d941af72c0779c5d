// The signals that stop a run at a POSIX prompt: Windows ends a program
// (Task Manager, taskkill) without asking it first.
#include "../stops.h"

bool stopRequested() { return false; }
void endIfStopped() {}
