#include "processCpu.h"

#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

// The fields after the command's name, which may hold blanks and brackets:
// state first, then utime and stime as the 12th and 13th.
constexpr int UTIME_AFTER_NAME = 12;

double processCpuMillis(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int i = 1; i < UTIME_AFTER_NAME; ++i) fields >> field;
    unsigned long long userTicks = 0, systemTicks = 0;
    fields >> userTicks >> systemTicks;
    return static_cast<double>(userTicks + systemTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
