// A directory of its own for each run of the program, and what the run left
// in it: its output file, its captured standard streams. POSIX only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// A fresh /tmp/pelikord-<purpose>-XXXXXX; throws std::runtime_error when
// none can be made.
std::string newDirectory(const std::string& purpose);

// Removes it with everything in it.
void removeDirectory(const std::string& path);

// A file's whole content; nullopt when it cannot be opened.
std::optional<std::vector<std::uint8_t>> fileBytes(const std::string& path);
// The same as text; empty when it cannot be opened.
std::string fileText(const std::string& path);

}  // namespace kit
