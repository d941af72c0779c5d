// The last failure of a service, kept for the notes.
#include "lastFailure.h"

#include <cerrno>
#include <cstring>

static LastFailure last;

bool inUse(int error) { return error == EWOULDBLOCK || error == EBUSY; }

void recordFailure(const std::string& name, int error) {
    last = LastFailure{name, inUse(error) ? "in use by another program" : std::strerror(error), error, false};
}

void recordFailure(const std::string& name, const char* reason) { last = LastFailure{name, reason, 0, false}; }

void recordMissingPort(const std::string& name) {
    recordFailure(name, ENOENT);
    last.portMissing = true;
}

const LastFailure& lastFailure() { return last; }
