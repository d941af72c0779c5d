// The last failure of a service, on every platform, as facts for the note
// that tells it (report/notes.h): what was tried, the system's reason, and
// what kind of failure it was (lastFailure.cpp).
#pragma once

#include <string>

// Why a service failed where the system gave no reason of its own: a
// request that its emulation refuses, or what it saw of the device.
enum class Refusal {
    NONE,              // the system's reason stands
    NOT_A_PORT,        // the device or file is no terminal
    NOT_ASKED_FOR,     // a request the program never makes
    FORMAT_NOT_TAKEN,  // the driver kept other data bits, parity or stop bits
    NO_SUCH_SETTINGS,  // line settings the layer has no way to make
    RATE_NOT_TAKEN,    // the driver kept another rate
    NO_SUCH_TIMEOUTS,  // timeouts other than the program's
    HUNG_UP,           // the device went away (unplugged)
    WRITE_TIMED_OUT,   // the device took nothing within the write timeout
};

struct LastFailure {
    std::string name;    // the device or file, as the system named it
    std::string reason;  // the system's own words; empty for a refusal
    Refusal refusal = Refusal::NONE;
    bool failed = false;  // false while nothing failed
    bool inUse = false;   // another program holds it
    bool portMissing = false;
    bool permissionDenied = false;
};

const LastFailure& lastFailure();

// The group whose members may read and write `device`, a character device,
// by its name (its number where no name is known); empty when its group
// may not, for any other file, and on Windows.
std::string groupThatMayUse(const std::string& device);
