#include "capture/capture.h"

#include <gtest/gtest.h>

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

TEST(TickTimer, OnlyTwoTimersExist) {
    runState.timerStart[RUN_TIMER] = 123;
    runState.timerStart[IDLE_TIMER] = 456;
    EXPECT_EQ(tickTimer(2, true), 0u);
    EXPECT_EQ(tickTimer(255, false), 0u);
    EXPECT_EQ(runState.timerStart[RUN_TIMER], 123u);
    EXPECT_EQ(runState.timerStart[IDLE_TIMER], 456u);
}

}  // namespace
