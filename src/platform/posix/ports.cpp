// The serial ports as the kernel describes them in sysfs, udev's stable
// names for them, the system's consoles and who holds a port, all read
// without opening a port: opening one can raise its modem lines or reset
// the board behind it.
#include "ports.h"

#include "../ports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

static const char TTY_CLASS[] = "/sys/class/tty";
static const char DEVICES[] = "/sys/devices";
static const char DEV[] = "/dev/";
// Since Linux 6.5 a UART's tty hangs off the serial core's own devices (bus
// serial-base, drivers "port" and "ctrl"); the chip's driver is above them.
static const char SERIAL_CORE_BUS[] = "serial-base";
// The 8250 driver keeps spare ttyS ports that no UART answers to: their type
// is PORT_UNKNOWN.
static const char UART_PREFIX[] = "ttyS";
static const char NO_UART[] = "0";
static const char* const STABLE_NAME_FOLDERS[] = {"/dev/serial/by-id", "/dev/serial/by-path"};
static const char CONSOLES[] = "/proc/consoles";
static const char PROC[] = "/proc";
static const char LOCKS[] = "/proc/locks";
static const char FLOCK[] = "FLOCK";
static const char UNKNOWN_FIELD[] = "-";

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

static std::string pathIn(const std::string& folder, const std::string& name) {
    std::string path = folder;
    path += '/';
    return path += name;
}

static std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

static bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

static std::string linkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size == -1) return {};
    return std::string(target, static_cast<std::size_t>(size));
}

// Empty when some part of it is not there.
static std::string realPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result = real;
    std::free(real);
    return result;
}

// A sysfs or procfs value without its line break; empty when there is none.
static std::string attribute(const std::string& path) {
    std::ifstream file(path);
    std::string value((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    return value;
}

// The names in `directory` but "." and "..", sorted; none when it cannot be read.
static std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// `device` with its links followed, as a path on the machine under `root`;
// as given when it cannot be followed.
static std::string followedDevice(const std::string& root, const std::string& device) {
    const std::string real = realPath(root + device);
    if (root.empty()) return real.empty() ? device : real;
    const std::string top = realPath(root);
    if (real.compare(0, top.size(), top) != 0) return device;
    return real.substr(top.size());
}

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

static SerialPort portNamed(const std::string& root, const std::string& name) {
    SerialPort port;
    port.name = name;
    port.device = DEV + name;
    const std::string device = realPath(root + TTY_CLASS + "/" + name + "/device");
    const std::string top = realPath(root + DEVICES);
    port.driver = driverOf(device);
    readUsbDevice(usbDeviceOf(device, top), port);
    port.stableNames = stableNamesOf(root, name);
    return port;
}

std::vector<SerialPort> serialPortsIn(const std::string& root) {
    const std::string ttys = root + TTY_CLASS;
    std::vector<SerialPort> ports;
    for (const std::string& name : entriesOf(ttys))
        if (isSerialPort(pathIn(ttys, name))) ports.push_back(portNamed(root, name));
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

// A value as one field of one line.
static std::string spaced(std::string value) {
    for (char& c : value)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return value;
}

static std::string fieldOf(const std::string& value) {
    if (value.empty()) return UNKNOWN_FIELD;
    return spaced(value);
}

static std::string usbIdOf(const SerialPort& port) {
    if (port.vendorId.empty() || port.productId.empty()) return {};
    return port.vendorId + ":" + port.productId;
}

std::string portLine(const SerialPort& port) {
    const std::string usbId = usbIdOf(port);
    std::string line = fieldOf(port.device);
    for (const std::string* value : {&port.driver, &usbId, &port.manufacturer, &port.product, &port.serial})
        line += "\t" + fieldOf(*value);
    for (const std::string& name : port.stableNames) line += "\t" + fieldOf(name);
    return line;
}

std::string portSummary(const SerialPort& port) {
    std::string about = port.manufacturer;
    if (!about.empty() && !port.product.empty()) about += ' ';
    about += port.product;
    if (about.empty()) about = port.driver;
    if (about.empty()) return port.device;
    return spaced(port.device + " (" + about + ")");
}

// Each line of /proc/consoles begins with the console's name under /dev.
bool isSystemConsoleIn(const std::string& root, const std::string& device) {
    const std::string followed = followedDevice(root, device);
    std::ifstream consoles(root + CONSOLES);
    for (std::string line; std::getline(consoles, line);) {
        const std::string console = DEV + line.substr(0, line.find_first_of(" \t"));
        if (console == device || console == followed) return true;
    }
    return false;
}

// The same device, whichever node names it, or else the same file.
static bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the process has a descriptor open on `wanted`. Another user's
// descriptors cannot be seen without root, and one that has just closed
// is gone: neither holds it, as far as we can tell.
static bool holds(const std::string& process, const struct stat& wanted) {
    const std::string fds = process + "/fd";
    for (const std::string& fd : entriesOf(fds)) {
        struct stat status {};
        if (stat(pathIn(fds, fd).c_str(), &status) == -1) continue;
        if (sameFile(status, wanted)) return true;
    }
    return false;
}

static std::vector<long> processIds(const std::string& proc) {
    std::vector<long> pids;
    for (const std::string& name : entriesOf(proc))
        if (std::all_of(name.begin(), name.end(), isDigit)) pids.push_back(std::strtol(name.c_str(), nullptr, 10));
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The processes holding a flock on the file, from /proc/locks, whose lines
// read "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF" (numbers of
// the device in hex); a waiting lock's line has "->" after its number.
static std::vector<long> flockHolders(const std::string& root, const struct stat& file) {
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::vector<long> pids;
    std::ifstream locks(root + LOCKS);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, place;
        if (fields >> number >> kind >> mode >> access >> pid >> place && kind == FLOCK && place == where)
            pids.push_back(std::strtol(pid.c_str(), nullptr, 10));
    }
    return pids;
}

// The lock's holder is the one that keeps us out; others may have the port
// open as well.
std::optional<PortHolder> portHolderIn(const std::string& root, const std::string& device, long ownPid) {
    struct stat wanted {};
    if (stat((root + device).c_str(), &wanted) == -1) return std::nullopt;
    const std::string proc = root + PROC;
    std::vector<long> holders;
    for (const long pid : processIds(proc)) {
        if (pid == ownPid) continue;
        if (holds(pathIn(proc, std::to_string(pid)), wanted)) holders.push_back(pid);
    }
    if (holders.empty()) return std::nullopt;
    const std::vector<long> locking = flockHolders(root, wanted);
    const auto chosen = std::find_first_of(holders.begin(), holders.end(), locking.begin(), locking.end());
    const long pid = chosen != holders.end() ? *chosen : holders.front();
    const std::string command = attribute(pathIn(proc, std::to_string(pid)) + "/comm");
    if (command.empty()) return std::nullopt;  // it has just ended
    return PortHolder{pid, command};
}

std::string serialPortLines() {
    std::string lines;
    for (const SerialPort& port : serialPortsIn("")) lines += portLine(port) + "\n";
    return lines;
}

bool isSystemConsole(const char* device) { return isSystemConsoleIn("", device); }
