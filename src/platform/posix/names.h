// Windows-style names on POSIX (names.cpp; see docs/posix-platform.md).
#pragma once

#include <string>

// The path to open for a Windows-style name.
std::string resolveName(const char* name);
