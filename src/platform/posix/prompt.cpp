// What a person at a prompt is told beyond the messages: lines on standard
// error, the device or file a failure was about with the system's reason (and
// the ports there are, or who holds the port), and what the default port
// stands for here.
#include "prompt.h"

#include "../notes.h"
#include "lastFailure.h"
#include "names.h"
#include "ports.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <optional>

static const char PORTS_HERE[] = "serial ports here: ";
static const char NO_PORTS[] = "no serial ports found";
static const char MODEM_MANAGER[] = "ModemManager";
static const char UDEV_RULES[] = "/etc/udev/rules.d/";
static const char RULES_FILE[] = "99-pelikord.rules";

std::string groupNameIn(std::istream& groups, gid_t gid) {
    std::string wanted = std::to_string(gid);
    for (std::string line; std::getline(groups, line);) {
        const std::size_t nameEnd = line.find(':');
        const std::size_t gidStart = line.find(':', nameEnd + 1);
        if (nameEnd == std::string::npos || gidStart == std::string::npos) continue;
        if (line.compare(gidStart + 1, line.find(':', gidStart + 1) - gidStart - 1, wanted) == 0)
            return line.substr(0, nameEnd);
    }
    return wanted;
}

// Read from /etc/group itself: the system's own look-up may need libraries
// that a statically linked program cannot load.
static std::string groupName(gid_t gid) {
    std::ifstream groups("/etc/group");
    return groupNameIn(groups, gid);
}

// A device that its group may use, when it was its permissions that kept us
// out: the first thing every new serial user meets.
static std::string groupHint(const std::string& name) {
    struct stat status {};
    const mode_t groupUse = S_IRGRP | S_IWGRP;
    if (lastFailure().error != EACCES || stat(name.c_str(), &status) == -1 || !S_ISCHR(status.st_mode) ||
        (status.st_mode & groupUse) != groupUse)
        return {};
    const std::string group = groupName(status.st_gid);
    return "to use " + name + ", join its group \"" + group + "\": sudo usermod -aG " + group +
           " $USER, then log in again";
}

std::string portsHereLine(const std::vector<SerialPort>& ports) {
    std::string list;
    for (const SerialPort& port : ports) list += (list.empty() ? PORTS_HERE : ", ") + portSummary(port);
    if (list.empty()) return NO_PORTS;
    return list;
}

// The ports there are, when the one asked for is not: most often a name
// mistyped, or an adapter that came back under another number.
static std::string portsHereHint() {
    if (!lastFailure().portMissing) return {};
    return portsHereLine(serialPortsIn(""));
}

// Who holds a port in use, when the system lets us see the process: looked
// for only now, for a person at a prompt.
static std::optional<PortHolder> holderOfFailedPort() {
    if (!inUse(lastFailure().error)) return std::nullopt;
    return portHolderIn("", lastFailure().name, getpid());
}

static bool identifiedOnUsb(const std::optional<SerialPort>& port) {
    return port && !port->vendorId.empty() && !port->productId.empty();
}

// What a udev rule knows the port by: its USB ids where known, else its name.
static std::string udevMatch(const std::string& device, const std::optional<SerialPort>& port) {
    if (identifiedOnUsb(port))
        return "ATTRS{idVendor}==\"" + port->vendorId + "\", ATTRS{idProduct}==\"" + port->productId + "\"";
    return "KERNEL==\"" + (port ? port->name : device.substr(device.rfind('/') + 1)) + "\"";
}

// ModemManager probes each new serial port for a modem, holding it
// meanwhile, unless udev tells it to leave the device alone; a rule takes
// effect when the device is next added.
std::string modemManagerHint(const std::string& device, const std::optional<SerialPort>& port) {
    return "to keep ModemManager off " + device + ", add the udev rule " + udevMatch(device, port) +
           ", ENV{ID_MM_DEVICE_IGNORE}=\"1\" to a file in " + UDEV_RULES + " (such as " + RULES_FILE +
           "), then sudo udevadm control --reload" + (identifiedOnUsb(port) ? " and plug the device in again" : "");
}

static std::string holderHint(const std::optional<PortHolder>& holder) {
    if (!holder || holder->command != MODEM_MANAGER) return {};
    const std::string& device = lastFailure().name;
    return modemManagerHint(device, serialPortIn("", device));
}

static void addHint(std::vector<std::string>& note, const std::string& hint) {
    if (!hint.empty()) note.push_back(hint);
}

std::vector<std::string> lastFailureNote() {
    const LastFailure& failure = lastFailure();
    if (failure.reason.empty()) return {};
    const std::string shownName = failure.name.empty() ? "\"\"" : failure.name;
    const std::optional<PortHolder> holder = holderOfFailedPort();
    std::string reason = failure.reason;
    if (holder) reason = "in use by " + holder->command + " (pid " + std::to_string(holder->pid) + ")";
    std::vector<std::string> note{shownName + ": " + reason};
    addHint(note, groupHint(failure.name));
    addHint(note, portsHereHint());
    addHint(note, holderHint(holder));
    return note;
}

void noteLine(const char* format, ...) {
    std::fputs("pelikord: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

void noteLastFailure() {
    for (const std::string& line : lastFailureNote()) noteLine("%s", line.c_str());
}

const char* deviceNameOf(const char* name) {
    static std::string device;
    device = resolveName(name);
    return device.c_str();
}
