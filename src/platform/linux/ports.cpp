// The serial ports of this Linux machine, its consoles and who holds a
// port, each read from the system's own trees (root "").
#include "../ports.h"

#include "consoles.h"
#include "holders.h"
#include "sysfsPorts.h"

#include <unistd.h>

std::vector<SerialPort> serialPorts() { return serialPortsIn(""); }

std::optional<SerialPort> serialPortOf(const std::string& device) { return serialPortIn("", device); }

bool isSystemConsole(const char* device) { return isSystemConsoleIn("", device); }

std::optional<PortHolder> portHolder(const std::string& device) { return portHolderIn("", device, getpid()); }
