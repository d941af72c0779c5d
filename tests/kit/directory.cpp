#include "kit/directory.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

namespace kit {

std::string newDirectory(const std::string& purpose) {
    const std::string pattern = "/tmp/pelikord-" + purpose + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("no temporary directory for " + purpose);
    return path.data();
}

void removeDirectory(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace kit
