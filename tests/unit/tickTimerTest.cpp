#include "capture/capture.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

// The elapsed time is a 32-bit difference, right wherever the counter stands,
// and a start just ahead of the counter reads as a small negative number.
TEST(TickTimer, ElapsedTimeIsAWrappingDifference) {
    EXPECT_EQ(tickTimer(RUN_TIMER, true), 0u);
    EXPECT_LT(tickTimer(RUN_TIMER, false), 1000u);
    runState.timerStart[IDLE_TIMER] = GetTickCount() - 1000u;
    const std::uint32_t elapsed = tickTimer(IDLE_TIMER, false);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 5000u);
    runState.timerStart[IDLE_TIMER] = GetTickCount() + 10u;
    const auto ahead = static_cast<std::int32_t>(tickTimer(IDLE_TIMER, false));
    EXPECT_LE(ahead, 0);
    EXPECT_GE(ahead, -10);
}

// Any other index reads 0 and writes nothing: not the two timers, and not
// what lies after them in the run's state.
TEST(TickTimer, OnlyTwoTimersExist) {
    struct Row {
        std::uint8_t index;
        bool restart;
    };
    const Row rows[] = {{2, true}, {2, false}, {3, true}, {255, true}, {255, false}};
    const RunState saved = runState;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "index " << int{row.index} << (row.restart ? ", restart" : ""));
        std::memset(&runState, 0x5A, sizeof runState);
        RunState before{};
        std::memcpy(&before, &runState, sizeof runState);
        EXPECT_EQ(tickTimer(row.index, row.restart), 0u);
        EXPECT_EQ(std::memcmp(&before, &runState, sizeof runState), 0);
    }
    runState = saved;
}

}  // namespace
