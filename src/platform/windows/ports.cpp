// The COM ports Windows knows, from its DOS device names: QueryDosDeviceA
// names them without opening any. It says nothing of their hardware or of
// who holds them, and the console check has nothing to do.
#include "../ports.h"
#include "../platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// Every DOS device name, each ended by a zero; the buffer grows until they fit.
static std::vector<char> dosDeviceNames() {
    std::vector<char> names(1 << 16);
    while (QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size())) == 0) {  // 0 is failure
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 24)) return {};
        names.resize(names.size() * 2);
    }
    return names;
}

// COM and a number: the names of serial ports.
static unsigned long comNumberOf(const char* name) {
    if (std::strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(name + 3, &end, 10);
    return *end == '\0' ? number : 0;
}

static std::string deviceBehind(const char* name) {
    char target[1024];
    if (QueryDosDeviceA(name, target, sizeof target) == 0) return {};  // 0 is failure
    return target;
}

std::vector<SerialPort> serialPorts() {
    const std::vector<char> names = dosDeviceNames();
    std::vector<unsigned long> numbers;
    for (const char* name = names.data(); !names.empty() && *name != '\0'; name += std::strlen(name) + 1)
        if (const unsigned long number = comNumberOf(name)) numbers.push_back(number);
    // A name both of the session and global is listed twice.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<SerialPort> ports;
    for (const unsigned long number : numbers) {
        SerialPort port;
        port.name = port.device = "COM" + std::to_string(number);
        port.otherNames.push_back(deviceBehind(port.name.c_str()));
        ports.push_back(port);
    }
    return ports;
}

std::optional<SerialPort> serialPortOf(const std::string& device) {
    for (const SerialPort& port : serialPorts())
        if (port.device == device) return port;
    return std::nullopt;
}

bool isSystemConsole(const char*) { return false; }

std::optional<PortHolder> portHolder(const std::string&) { return std::nullopt; }
