// The PORT value that reaches a simulated device. POSIX only.
#pragma once

#include <string>

namespace kit {

// The device's own path for a native build. Under Wine, COM<comNumber>: a
// link to the device in the prefix's dosdevices folder (WINEPREFIX, or
// ~/.wine), made afresh. Drivers that may run at the same time keep to
// numbers of their own.
std::string portFor(const std::string& devicePath, bool underWine, int comNumber);

// Removes the link COM<comNumber> again.
void unlinkComPort(int comNumber);

}  // namespace kit
