// The tick clock, and the waits that end with one of its ticks: the capture
// loop and the settle delay act on whole ticks, so between two ticks the
// program sleeps rather than repeat the same decision on a busy core.
#include "clock.h"

#include "../stops.h"

#include <poll.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

constexpr std::uint64_t NS_PER_MS = 1000000;
constexpr std::uint64_t NS_PER_S = 1000000000;

static std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for CLOCK_MONOTONIC
    return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S + static_cast<std::uint64_t>(now.tv_nsec);
}

// Same as Windows: milliseconds that wrap at 32 bits; counted from an
// arbitrary point of the monotonic clock rather than from boot.
DWORD GetTickCount() { return static_cast<DWORD>(monotonicNs() / NS_PER_MS); }

// How long until GetTickCount first reads `tick`; zero once it has. The
// difference is signed, as the program's timers take it, so a wrap does no
// harm. The kernel never ends a wait early, so the tick has come when it ends.
static timespec timeUntilTick(DWORD tick) {
    const std::uint64_t now = monotonicNs();
    const auto ticksLeft = static_cast<std::int32_t>(tick - static_cast<DWORD>(now / NS_PER_MS));
    if (ticksLeft <= 0) return {0, 0};
    const std::uint64_t left = (now / NS_PER_MS + static_cast<std::uint64_t>(ticksLeft)) * NS_PER_MS - now;
    return {static_cast<time_t>(left / NS_PER_S), static_cast<long>(left % NS_PER_S)};
}

// A stop signal interrupts ppoll (its handler has no SA_RESTART), so a
// stop cuts every wait short; one that comes just before the wait began
// is seen at the tick. An interrupted wait still has the port looked at:
// bytes that arrived while the process was stopped (SIGSTOP, then the stop
// signal and SIGCONT) are read before the capture ends, as the capture
// promises.
bool awaitInputOrTick(int fd, DWORD tick) {
    const timespec timeout = timeUntilTick(tick);
    pollfd input{fd, POLLIN, 0};
    return ppoll(&input, fd == -1 ? 0 : 1, &timeout, nullptr) != 0;
}

void sleepUntilTick(std::uint32_t tick) { awaitInputOrTick(-1, tick); }
