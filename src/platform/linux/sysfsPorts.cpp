// The serial ports as the kernel describes them in sysfs, with udev's stable
// names for them, all read without opening a port.
#include "sysfsPorts.h"

#include "tree.h"

#include <algorithm>
#include <string>

static const char TTY_CLASS[] = "/sys/class/tty";
static const char DEVICES[] = "/sys/devices";
// Since Linux 6.5 a UART's tty hangs off the serial core's own devices (bus
// serial-base, drivers "port" and "ctrl"); the chip's driver is above them.
static const char SERIAL_CORE_BUS[] = "serial-base";
// The 8250 driver keeps spare ttyS ports that no UART answers to: their type
// is PORT_UNKNOWN.
static const char UART_PREFIX[] = "ttyS";
static const char NO_UART[] = "0";
static const char* const STABLE_NAME_FOLDERS[] = {"/dev/serial/by-id", "/dev/serial/by-path"};

static std::size_t digitsEnd(const std::string& text, std::size_t at) {
    while (at < text.size() && isDigit(text[at])) ++at;
    return at;
}

bool naturallyBefore(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::string x = a.substr(i, digitsEnd(a, i) - i), y = b.substr(j, digitsEnd(b, j) - j);
            if (x != y) return x.size() != y.size() ? x.size() < y.size() : x < y;
            i += x.size();
            j += y.size();
        } else if (a[i] != b[j]) {
            return a[i] < b[j];
        } else {
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// A tty with a device behind it (virtual terminals have none), but no spare
// ttyS port without a UART.
static bool isSerialPort(const std::string& tty) {
    if (realPath(tty + "/device").empty()) return false;
    if (baseName(tty).rfind(UART_PREFIX, 0) != 0) return true;
    return attribute(tty + "/type") != NO_UART;
}

static bool onSerialCoreBus(const std::string& device) {
    return baseName(linkTarget(device + "/subsystem")) == SERIAL_CORE_BUS;
}

// The driver of the port's device, or of the first one up from it that is
// not the serial core's own (there always is one: the chip's).
static std::string driverOf(std::string device) {
    while (onSerialCoreBus(device)) device = parentOf(device);
    return baseName(linkTarget(device + "/driver"));
}

// The USB device a port belongs to: the first folder up from its device,
// within `top`, that has a vendor id. Empty for a port not on USB.
static std::string usbDeviceOf(std::string device, const std::string& top) {
    for (; device.size() > top.size(); device = parentOf(device))
        if (exists(device + "/idVendor")) return device;
    return {};
}

static void readUsbDevice(const std::string& usb, SerialPort& port) {
    if (usb.empty()) return;
    port.vendorId = attribute(usb + "/idVendor");
    port.productId = attribute(usb + "/idProduct");
    port.manufacturer = attribute(usb + "/manufacturer");
    port.product = attribute(usb + "/product");
    port.serial = attribute(usb + "/serial");
}

// udev's links to tty `name`: each points to ../../NAME.
static std::vector<std::string> stableNamesOf(const std::string& root, const std::string& name) {
    std::vector<std::string> names;
    for (const std::string folder : STABLE_NAME_FOLDERS)
        for (const std::string& link : entriesOf(root + folder))
            if (baseName(linkTarget(pathIn(root + folder, link))) == name) names.push_back(pathIn(folder, link));
    return names;
}

static SerialPort sysfsPort(const std::string& root, const std::string& name) {
    SerialPort port;
    port.name = name;
    port.device = DEV + name;
    port.described = true;
    const std::string device = realPath(root + TTY_CLASS + "/" + name + "/device");
    const std::string top = realPath(root + DEVICES);
    port.driver = driverOf(device);
    readUsbDevice(usbDeviceOf(device, top), port);
    port.otherNames = stableNamesOf(root, name);
    return port;
}

std::vector<SerialPort> serialPortsIn(const std::string& root) {
    const std::string ttys = root + TTY_CLASS;
    std::vector<SerialPort> ports;
    for (const std::string& name : entriesOf(ttys))
        if (isSerialPort(pathIn(ttys, name))) ports.push_back(sysfsPort(root, name));
    std::sort(ports.begin(), ports.end(),
              [](const SerialPort& a, const SerialPort& b) { return naturallyBefore(a.name, b.name); });
    return ports;
}

std::optional<SerialPort> serialPortIn(const std::string& root, const std::string& device) {
    const std::string followed = followedDevice(root, device);
    for (SerialPort& port : serialPortsIn(root))
        if (port.device == followed) return port;
    return std::nullopt;
}
