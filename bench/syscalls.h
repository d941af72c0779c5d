// System calls of one run, counted by strace -f -c.
#pragma once

#include <map>
#include <string>

struct SyscallCount {
    long calls = 0;
    long errors = 0;
};

// The summary table that `strace -c -o path` wrote, by system call name.
std::map<std::string, SyscallCount> readStraceSummary(const std::string& path);
