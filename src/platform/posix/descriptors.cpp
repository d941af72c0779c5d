// The table of descriptors the layer opened, shared by files and ports.
#include "descriptors.h"

#include <sys/ioctl.h>
#include <memory>
#include <vector>

struct Descriptor {
    std::string name;
    std::unique_ptr<CommPort> port;  // a terminal's; null for a file
};

// Every ReadFile and WriteFile looks here first, and every failure note.
static std::vector<Descriptor> descriptors;

static const Descriptor* rowOf(int fd) {
    const auto index = static_cast<std::size_t>(fd);
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}

void rememberDescriptor(int fd, const std::string& name) {
    const auto index = static_cast<std::size_t>(fd);
    if (index >= descriptors.size()) descriptors.resize(index + 1);
    descriptors[index] = Descriptor{name, nullptr};
}

const std::string& nameOf(int fd) {
    static const std::string unknown = "?";
    const Descriptor* row = rowOf(fd);
    return row != nullptr ? row->name : unknown;
}

CommPort* portOf(int fd) {
    const Descriptor* row = rowOf(fd);
    return row != nullptr ? row->port.get() : nullptr;
}

CommPort& addPort(int fd) {
    Descriptor& row = descriptors[static_cast<std::size_t>(fd)];
    row.port = std::make_unique<CommPort>();
    return *row.port;
}

void forgetPort(int fd) { descriptors[static_cast<std::size_t>(fd)].port.reset(); }

void endExclusiveUse() {
    for (std::size_t fd = 0; fd < descriptors.size(); ++fd)
        if (descriptors[fd].port != nullptr && descriptors[fd].port->exclusive) ioctl(static_cast<int>(fd), TIOCNXCL);
}
