// The last failure of a service, kept for the notes.
#include "lastFailure.h"

#include <cerrno>
#include <cstring>

static LastFailure last;

bool inUse(int error) { return error == EWOULDBLOCK || error == EBUSY; }

static void record(const std::string& name, const char* reason, int error) {
    last.name = name;
    last.reason = reason;
    last.error = error;
    last.portMissing = false;
}

void recordFailure(const std::string& name, int error) {
    record(name, inUse(error) ? "in use by another program" : std::strerror(error), error);
}

void recordFailure(const std::string& name, const char* reason) { record(name, reason, 0); }

void recordMissingPort(const std::string& name) {
    recordFailure(name, ENOENT);
    last.portMissing = true;
}

const LastFailure& lastFailure() { return last; }
