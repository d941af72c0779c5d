// The CPU time of the wineserver that serves the tests' Wine prefix: a Windows
// program's calls are half done there, so its waits are only idle if the
// server's are too. Linux only.
#pragma once

namespace kit {

// One look at the prefix's wineserver.
struct WineserverTime {
    int pid = -1;           // -1: none was running
    double cpuSeconds = 0;  // user and system time since it started
};

// The prefix's wineserver (kit::winePrefix) as it is now.
WineserverTime wineserverTime();

// What it spent from `before` to `after`; a server that started in between
// spent all of its own.
double wineserverSpent(const WineserverTime& before, const WineserverTime& after);

}  // namespace kit
