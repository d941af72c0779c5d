// The whole run, from the argument string to the exit status.
#pragma once

#include <cstdint>

// How long the run waits after purging its port before it sends. Tests and
// the benchmark take it off what they measure, or hold the first byte
// against it.
constexpr std::int32_t SETTLE_DELAY_MS = 50;

// Runs the program on a writable copy of the argument string. Never returns.
[[noreturn]] void runPelikord(char* argumentString);
