// What noteLastFailure tells (prompt.cpp) of the last failure that a service
// recorded (lastFailure.h).
#pragma once

#include "ports.h"

#include <sys/types.h>
#include <istream>
#include <optional>
#include <string>
#include <vector>

// The lines noteLastFailure writes; none when nothing failed.
std::vector<std::string> lastFailureNote();

// "serial ports here: " and each port's summary, or "no serial ports found".
std::string portsHereLine(const std::vector<SerialPort>& ports);
// How to keep ModemManager off `device`, which sysfs describes as `port`
// when it is a serial port.
std::string modemManagerHint(const std::string& device, const std::optional<SerialPort>& port);
// The name of group `gid` in `groups`, lines "name:password:gid:members" as
// in /etc/group; the number itself when no line names it.
std::string groupNameIn(std::istream& groups, gid_t gid);
