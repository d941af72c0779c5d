// The waits between ticks, on Windows's own clock.
#include "../waits.h"
#include "../platform.h"

// Sleep, like GetTickCount, moves in steps of the system clock's interval
// (15.6 ms unless a program raises its rate), so a sleep for the ticks left
// ends at the first step at or past the tick.
void sleepUntilTick(std::uint32_t tick) {
    const auto ticksLeft = static_cast<std::int32_t>(tick - GetTickCount());
    if (ticksLeft > 0) Sleep(static_cast<DWORD>(ticksLeft));
}

// The port's read waits for a byte up to a tick (openPort's timeouts).
void awaitPortUntilTick(void*, std::uint32_t) {}

// What the driver has received and not yet handed to a read. A port whose
// status cannot be had says so by a failing read, which comes next.
bool byteWaiting(void* port) {
    DWORD errors = 0;
    COMSTAT status{};
    return !ClearCommError(port, &errors, &status) || status.cbInQue > 0;
}
