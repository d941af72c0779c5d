// Who holds a port, from /proc (holders.cpp).
#pragma once

#include "../ports.h"

#include <optional>
#include <string>

// A process but `ownPid` that has `device` open, among those in `root`/proc
// whose descriptors we may see: the one with a flock on it if there is one
// (`root`/proc/locks), else the first by pid; none when there is none.
std::optional<PortHolder> portHolderIn(const std::string& root, const std::string& device, long ownPid);
