// The last failure of a service (lastFailure.cpp), the layer's counterpart
// of Windows's last-error value: a failing service records the device or
// file it tried and the system's error number, or its own reason, and
// noteLastFailure (prompt.cpp) tells it.
#pragma once

#include <string>

struct LastFailure {
    std::string name;    // the device or file, as resolved
    std::string reason;  // empty while nothing failed
    int error = 0;       // the system's error number; 0 for a reason of the service's own
    bool portMissing = false;
};

void recordFailure(const std::string& name, int error);
void recordFailure(const std::string& name, const char* reason);
// The port asked for is not there (ENOENT): the note lists those that are.
void recordMissingPort(const std::string& name);
const LastFailure& lastFailure();
// A lock held elsewhere (EWOULDBLOCK) or a terminal in exclusive use (EBUSY).
bool inUse(int error);
