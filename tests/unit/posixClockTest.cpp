// The POSIX tick clock's waits: the program's loops act on whole ticks, so
// they sleep between them, and each sleep must end at its tick, never before
// it and not much after it.
#include "platform/platform.h"

#include <gtest/gtest.h>
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

namespace {

// How many ticks have passed since `tick` (negative: still to come).
std::int32_t ticksSince(DWORD tick) { return static_cast<std::int32_t>(GetTickCount() - tick); }

// A loaded machine may run a woken program late: the bound from above only
// tells a sleep that ends at its tick from one that sleeps on.
constexpr std::int32_t LATE_TICKS = 200;

TEST(PosixClock, ASleepEndsAtItsTick) {
    struct Row {
        const char* name;
        std::int32_t ticksAhead;
    };
    // The tick that is now has come: a wait for it must not take it for one
    // a whole wrap ahead.
    const Row rows[] = {
        {"a tick to come", 30}, {"the next tick", 1}, {"the tick that is now", 0}, {"a tick that has come", -5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DWORD now = GetTickCount();
        const DWORD tick = now + static_cast<DWORD>(row.ticksAhead);
        sleepUntilTick(tick);
        EXPECT_GE(ticksSince(tick), 0) << "woke before its tick";
        EXPECT_LT(ticksSince(row.ticksAhead > 0 ? tick : now), LATE_TICKS) << "slept on past its tick";
    }
}

// The kernel may otherwise gather wake-ups and end every wait up to 50 µs
// late: the process start asks for the least slack there is.
TEST(PosixClock, TheProcessStartAsksForTheLeastTimerSlack) {
#ifdef PR_GET_TIMERSLACK
    char name[] = "pelikord";
    char* argv[] = {name, nullptr};
    processArguments(1, argv);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK), 1);
#else
    GTEST_SKIP() << "this system sets no timer slack";
#endif
}

}  // namespace
