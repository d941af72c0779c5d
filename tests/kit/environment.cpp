#include "kit/environment.h"

#include <cstdlib>

namespace kit {

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string winePrefix() { return environmentOr("WINEPREFIX", environmentOr("HOME", "/root") + "/.wine"); }

}  // namespace kit
