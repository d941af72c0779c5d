// On Windows a name opens the device or file of that name.
#include "../names.h"

const char* deviceNameOf(const char* name) { return name; }
