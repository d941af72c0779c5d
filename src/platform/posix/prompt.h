// What noteLastFailure tells (prompt.cpp). A failing service records the
// device or file it tried and the system's error number, or its own reason.
#pragma once

#include "ports.h"

#include <optional>
#include <string>
#include <vector>

void recordFailure(const std::string& name, int error);
void recordFailure(const std::string& name, const char* reason);
// The port asked for is not there (ENOENT): the note lists those that are.
void recordMissingPort(const std::string& name);
// The lines noteLastFailure writes; none when nothing failed.
std::vector<std::string> lastFailureNote();

// "serial ports here: " and each port's summary, or "no serial ports found".
std::string portsHereLine(const std::vector<SerialPort>& ports);
// How to keep ModemManager off `device`, which sysfs describes as `port`
// when it is a serial port.
std::string modemManagerHint(const std::string& device, const std::optional<SerialPort>& port);
