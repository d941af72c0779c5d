// The serial ports as a person reads them (listing.cpp): the lines of
// `--list` and the summary that a note of a missing port gives.
#pragma once

#include "../platform/ports.h"

#include <string>
#include <vector>

// What `--list` shows when there is no port, and a note of a missing port.
extern const char NO_PORTS[];

// The device, then, for a port the system describes, its driver,
// VENDOR:PRODUCT, manufacturer, product and serial number, "-" for each
// unknown, then its other names ("-" for one unknown), separated by tabs;
// tabs and line breaks within a value become spaces. No line break at the end.
std::string portLine(const SerialPort& port);

// "/dev/ttyUSB0 (FTDI FT232R USB UART)": the manufacturer and product of a
// USB port, the driver of any other; the device alone when neither is known.
std::string portSummary(const SerialPort& port);

// "serial ports here: " and each port's summary, or NO_PORTS.
std::string portsHereLine(const std::vector<SerialPort>& ports);

// What `--list` shows: each port's line, one under the other, or NO_PORTS.
std::string portListing(const std::vector<SerialPort>& ports);
