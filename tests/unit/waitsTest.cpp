// The waits between ticks, as every platform gives them: a sleep to a tick
// sleeps, and ends once the tick count is there (the settle delay's loop
// looks at the clock again and sleeps on if it is not).
#include "platform/platform.h"

#include "kit/cpuTime.h"

#include <gtest/gtest.h>

namespace {

TEST(Waits, ASleepToATickLeavesTheCoreIdle) {
    constexpr std::int32_t TICKS = 300;
    const std::int64_t cpuBefore = kit::cpuMilliseconds();
    const DWORD tick = GetTickCount() + TICKS;
    while (static_cast<std::int32_t>(GetTickCount() - tick) < 0) sleepUntilTick(tick);
    // A loop that spins would use about all of the 300 ms.
    EXPECT_LT(kit::cpuMilliseconds() - cpuBefore, TICKS / 5) << "CPU milliseconds while sleeping";
}

}  // namespace
