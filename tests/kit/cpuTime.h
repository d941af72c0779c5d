// The CPU time this process has used so far, user and system, in
// milliseconds: what tells a wait that sleeps from one that spins.
#pragma once

#ifdef _WIN32
#include "platform/platform.h"
#else
#include <sys/resource.h>
#endif

#include <cstdint>

namespace kit {

inline std::int64_t cpuMilliseconds() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& t) { return (std::int64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    return (ticks(kernel) + ticks(user)) / 10000;  // 100 ns ticks
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#endif
}

}  // namespace kit
