// The CPU time a process that is not ours to wait for has spent so far:
// Wine's server, which serves every Wine program of its prefix.
#pragma once

// User + system milliseconds of process `pid` since its start, from
// /proc/PID/stat: whole clock ticks (10 ms on most systems). Throws
// std::runtime_error once the process is gone.
double processCpuMillis(int pid);
