// A directory of its own for each run of the program: its output file, its
// captured standard streams. POSIX only.
#pragma once

#include <string>

namespace kit {

// A fresh /tmp/pelikord-<purpose>-XXXXXX; throws std::runtime_error when
// none can be made.
std::string newDirectory(const std::string& purpose);

// Removes it with everything in it.
void removeDirectory(const std::string& path);

}  // namespace kit
