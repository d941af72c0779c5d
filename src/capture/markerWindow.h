// Detects a marker in the received stream: the window keeps the newest bytes,
// as many as the marker is long.
#pragma once

#include "../records/records.h"

// Adds a byte; `capacity` is the length of the current marker (1 to 100).
void push(MarkerWindow& window, std::uint8_t byte, std::uint8_t capacity);
// True when the window is full for `marker` and equals it.
bool matches(const MarkerWindow& window, const ByteSequence& marker);
void clear(MarkerWindow& window);
