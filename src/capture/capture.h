// The capture loop and its two millisecond interval timers.
#pragma once

#include "../records/records.h"

constexpr std::uint8_t RUN_TIMER = 0;
constexpr std::uint8_t IDLE_TIMER = 1;

// With `restart`: starts the timer again and returns 0. Otherwise: the
// milliseconds since its last restart, a 32-bit difference that survives the
// tick counter's wrap (callers compare it as a signed number). An index of 2
// or more does nothing and returns 0.
std::uint32_t tickTimer(std::uint8_t index, bool restart);

// Reads the port, records every byte after the start marker (once none is
// waiting, it sleeps until a byte comes or a limit falls due),
// and returns when the end marker was recorded (status 2), maxBytes were
// recorded (3), or a time limit passed (1), or, once no received byte is
// waiting, when a stop was asked for (1). Ends with 104 or 108 inside.
void captureLoop();
