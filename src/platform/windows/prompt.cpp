// The windowless Windows program has no console for a person at a prompt:
// its lines go nowhere.
#include "../prompt.h"

void writePromptLine(const char*) {}
