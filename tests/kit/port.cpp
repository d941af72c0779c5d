#include "kit/port.h"

#include "kit/environment.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kit {

static fs::path comLink(int comNumber) {
    return fs::path(winePrefix()) / "dosdevices" / ("com" + std::to_string(comNumber));
}

std::string portFor(const std::string& devicePath, bool underWine, int comNumber) {
    if (!underWine) return devicePath;
    const fs::path link = comLink(comNumber);
    unlinkComPort(comNumber);
    std::error_code failed;
    fs::create_symlink(devicePath, link, failed);
    if (failed) throw std::runtime_error("cannot link " + link.string());
    return "COM" + std::to_string(comNumber);
}

void unlinkComPort(int comNumber) {
    std::error_code ignored;
    fs::remove(comLink(comNumber), ignored);
}

}  // namespace kit
