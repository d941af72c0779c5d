// The serial ports a machine has, on every platform: what `--list` shows
// and what keeps the default port off a system console.
#pragma once

#include <string>

// One line for each serial port found, each ending in a line break, none
// opened to find it: the device first, then its fields, separated by tabs
// (POSIX: the driver, the USB vendor:product, manufacturer, product and
// serial number, "-" for each one unknown, then the port's stable names;
// Windows: the device behind the COM port). Empty when there is none.
std::string serialPortLines();

// Whether `device`, as deviceNameOf gives it, is a console of the system's
// kernel here (POSIX: in /proc/consoles). Never on Windows.
bool isSystemConsole(const char* device);
