// What a person at a POSIX prompt is told: the windowless Windows program has
// no console to write to, and a name opens the device of that name.
#include "../notes.h"

void noteLine(const char*, ...) {}
void noteLastFailure() {}
const char* deviceNameOf(const char* name) { return name; }
