// The consoles of the system's kernel (consoles.cpp).
#pragma once

#include <string>

// Whether `root`/proc/consoles lists `device`.
bool isSystemConsoleIn(const std::string& root, const std::string& device);
