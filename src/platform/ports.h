// The serial ports a machine has, on every platform, as facts: what `--list`
// shows, what keeps the default port off a system console, and what a note
// of a failed port tells (ports.cpp: linux/ on Linux, windows/ on Windows).
// None of them opens a port to find out: opening one can raise its modem
// lines or reset the board behind it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SerialPort {
    std::string name;    // ttyUSB0; COM3
    std::string device;  // what opens it: /dev/ttyUSB0; COM3
    // Whether the system describes the port's hardware (Linux's sysfs does,
    // Windows's DOS device names do not): only then do the next six say
    // anything, each empty when unknown.
    bool described = false;
    std::string driver;     // ftdi_sio
    std::string vendorId;   // 0403, from the USB device the port belongs to
    std::string productId;  // 6001
    std::string manufacturer;
    std::string product;
    std::string serial;
    // The other names it goes by: on Linux udev's links in /dev/serial/by-id,
    // then in /dev/serial/by-path, each sorted; on Windows the device behind
    // the COM name (\Device\Serial0), empty when the system cannot say.
    std::vector<std::string> otherNames;
};

// Every serial port, in the natural order of their names (ttyS2 before
// ttyS10; COM2 before COM10). Empty when there is none.
std::vector<SerialPort> serialPorts();

// The port that `device` opens (a link to it is followed); none when it is
// no serial port here.
std::optional<SerialPort> serialPortOf(const std::string& device);

// Whether `device`, as deviceNameOf gives it, is a console of the system's
// kernel (Linux: in /proc/consoles). Never on Windows.
bool isSystemConsole(const char* device);

struct PortHolder {
    long pid;
    std::string command;  // the process's name, as the system has it
};

// A process other than this one that has `device` open, when the system
// lets us see it: the one that locks it if there is one, else the first by
// pid. None on Windows, which does not say.
std::optional<PortHolder> portHolder(const std::string& device);
