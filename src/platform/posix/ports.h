// The serial ports of a Linux machine, read from sysfs, /dev/serial and
// /proc under a root folder ("" is "/"; the tests give a tree of their own),
// none of them opened (ports.cpp; see docs/posix-platform.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SerialPort {
    std::string name;    // ttyUSB0
    std::string device;  // /dev/ttyUSB0
    std::string driver;  // ftdi_sio; empty when unknown
    // From the USB device the port belongs to; all empty for a port not on USB.
    std::string vendorId;   // 0403
    std::string productId;  // 6001
    std::string manufacturer;
    std::string product;
    std::string serial;
    // Its links in /dev/serial/by-id, then /dev/serial/by-path, each sorted.
    std::vector<std::string> stableNames;
};

// Every serial port under `root`, in the natural order of their names
// (ttyS2 before ttyS10): the ttys with a device behind them, but no ttyS
// without a UART.
std::vector<SerialPort> serialPortsIn(const std::string& root);

// Runs of digits compare by their value: ttyS2 comes before ttyS10.
bool naturallyBefore(const std::string& a, const std::string& b);

// The port whose device is `device` (a link to it is followed); none when
// it is no serial port under `root`.
std::optional<SerialPort> serialPortIn(const std::string& root, const std::string& device);

// DEVICE, DRIVER, VENDOR:PRODUCT, MANUFACTURER, PRODUCT and SERIAL, "-" for
// each unknown, then the stable names, separated by tabs; tabs and line
// breaks within a value become spaces. No line break at the end.
std::string portLine(const SerialPort& port);

// "/dev/ttyUSB0 (FTDI FT232R USB UART)": the manufacturer and product of a
// USB port, the driver of any other; the device alone when neither is known.
std::string portSummary(const SerialPort& port);

// Whether `root`/proc/consoles lists `device`.
bool isSystemConsoleIn(const std::string& root, const std::string& device);

struct PortHolder {
    long pid;
    std::string command;  // as /proc/PID/comm has it
};

// A process but `ownPid` that has `device` open, among those in `root`/proc
// whose descriptors we may see: the one with a flock on it if there is one
// (`root`/proc/locks), else the first by pid; none when there is none.
std::optional<PortHolder> portHolderIn(const std::string& root, const std::string& device, long ownPid);
