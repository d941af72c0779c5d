/*
 * Feeds byte streams through a sliding window over the latest bytes, as wide as the marker is
 * long, and checks at which byte the marker is first recognised. Each byte is pushed before the
 * window is compared, so a match falls on the marker's last byte. A window not yet full does not
 * match.
 */
#include "capture/markerWindow.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

ByteSequence sequenceOf(const std::vector<std::uint8_t>& bytes) {
    ByteSequence sequence{};
    for (const std::uint8_t b : bytes) sequence.bytes[sequence.length++] = b;
    return sequence;
}

// Index of the byte with which the marker is first found, or -1.
int firstMatch(const std::vector<std::uint8_t>& marker, const std::vector<std::uint8_t>& stream) {
    const ByteSequence sequence = sequenceOf(marker);
    MarkerWindow window{};
    for (std::size_t i = 0; i < stream.size(); ++i) {
        push(window, stream[i], sequence.length);
        if (matches(window, sequence)) return static_cast<int>(i);
    }
    return -1;
}

TEST(MarkerWindow, FindsTheMarkerAtItsLastByte) {
    struct Row {
        std::vector<std::uint8_t> marker;
        std::vector<std::uint8_t> stream;
        int match;
    };
    // In the fourth row the second 42 breaks the first attempt, but the 41 42 before the last two
    // bytes already belong to the next one, so the marker is found at index 5.
    const Row rows[] = {
        {{0x41}, {0x40, 0x42, 0x41, 0x41}, 2},
        {{0x0D, 0x0A}, {0x0D, 0x0D, 0x0A}, 2},
        {{0x41, 0x41}, {0x41, 0x41, 0x41}, 1},
        {{0x41, 0x42, 0x41, 0x43}, {0x41, 0x42, 0x41, 0x42, 0x41, 0x43}, 5},
        {{0x4F, 0x4B, 0x0D, 0x0A}, {0x4F, 0x4B, 0x0D}, -1},
        {{0x00, 0xFF}, {0xFF, 0x00, 0xFF}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.stream));
        EXPECT_EQ(firstMatch(row.marker, row.stream), row.match);
    }
}

TEST(MarkerWindow, AHundredByteMarkerSlidesWithoutOverrun) {
    std::vector<std::uint8_t> marker(100);
    for (std::size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> stream(37, 0xEE);
    for (const std::uint8_t b : marker) stream.push_back(b);
    // 37 filler bytes and 100 marker bytes put the last one at index 37 + 100 - 1 = 136.
    EXPECT_EQ(firstMatch(marker, stream), 136);
}

TEST(MarkerWindow, ClearEmptiesTheWindow) {
    const ByteSequence marker = sequenceOf({0x41});
    MarkerWindow window{};
    push(window, 0x41, 1);
    ASSERT_TRUE(matches(window, marker));
    clear(window);
    EXPECT_EQ(window.windowFill, 0);
    EXPECT_FALSE(matches(window, marker));
}

}  // namespace
