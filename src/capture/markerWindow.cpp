/*
 * Keeps the bytes in arrival order, oldest first, so that a match is one plain comparison with the
 * marker.
 */
#include "markerWindow.h"

#include <cstring>

void push(MarkerWindow& window, std::uint8_t byte, std::uint8_t capacity) {
    if (window.windowFill < capacity) {
        window.bytes[window.windowFill++] = byte;
        return;
    }
    // When full, the oldest byte drops out: 1 2 3 and a new 4 become 2 3 4.
    std::memmove(window.bytes, window.bytes + 1, window.windowFill - 1u);
    window.bytes[window.windowFill - 1] = byte;
}

bool matches(const MarkerWindow& window, const ByteSequence& marker) {
    return window.windowFill == marker.length && std::memcmp(window.bytes, marker.bytes, marker.length) == 0;
}

void clear(MarkerWindow& window) { window.windowFill = 0; }
