// The serial ports of a Linux machine, read from sysfs and /dev/serial under
// a root folder ("" is "/"; the tests give a tree of their own), none of
// them opened (sysfsPorts.cpp; see docs/posix-platform.md).
#pragma once

#include "../ports.h"

#include <optional>
#include <string>
#include <vector>

// Every serial port under `root`, in the natural order of their names
// (ttyS2 before ttyS10): the ttys with a device behind them, but no ttyS
// without a UART.
std::vector<SerialPort> serialPortsIn(const std::string& root);

// Runs of digits compare by their value: ttyS2 comes before ttyS10.
bool naturallyBefore(const std::string& a, const std::string& b);

// The port whose device is `device` (a link to it is followed); none when
// it is no serial port under `root`.
std::optional<SerialPort> serialPortIn(const std::string& root, const std::string& device);
