// The tick clock, and the waits that end with one of its ticks: the capture
// loop and the settle delay act on whole ticks, so between two ticks the
// program sleeps rather than repeat the same decision on a busy core.
#include "clock.h"

#include "../stops.h"
#include "signals.h"

#include <poll.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

constexpr std::uint64_t NS_PER_MS = 1000000;
constexpr std::uint64_t NS_PER_S = 1000000000;
// The kernel may end a poll late by its timeout over this.
constexpr std::uint64_t KERNEL_SLACK_DIVISOR = 1000;

static std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for CLOCK_MONOTONIC
    return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S + static_cast<std::uint64_t>(now.tv_nsec);
}

// Same as Windows: milliseconds that wrap at 32 bits; counted from an
// arbitrary point of the monotonic clock rather than from boot.
DWORD GetTickCount() { return static_cast<DWORD>(monotonicNs() / NS_PER_MS); }

// How long until GetTickCount first reads `tick`, in nanoseconds; zero once
// it has. The difference is signed, as the program's timers take it, so a
// wrap does no harm.
static std::uint64_t nsUntilTick(DWORD tick) {
    const std::uint64_t now = monotonicNs();
    const auto ticksLeft = static_cast<std::int32_t>(tick - static_cast<DWORD>(now / NS_PER_MS));
    if (ticksLeft <= 0) return 0;
    return (now / NS_PER_MS + static_cast<std::uint64_t>(ticksLeft)) * NS_PER_MS - now;
}

// The kernel may end a poll late by a thousandth of its timeout, whatever
// the process's timer slack: up to 100 ms for a wait of 100 s. A wait longer
// than a tick therefore aims that much short of its end and then waits for
// the rest, which ends within a microsecond or so of the tick.
static std::uint64_t nsToAimFor(std::uint64_t left) {
    return left <= NS_PER_MS ? left : left - left / (KERNEL_SLACK_DIVISOR + 1);
}

// Waits as awaitInputOrTick promises, with the stop signals taken by ppoll
// only, under the mask `unheld`.
static bool awaitHeld(int fd, DWORD tick, const sigset_t& unheld) {
    for (;;) {
        const std::uint64_t left = nsUntilTick(tick);
        const std::uint64_t aim = nsToAimFor(left);
        const timespec timeout{static_cast<time_t>(aim / NS_PER_S), static_cast<long>(aim % NS_PER_S)};
        pollfd input{fd, POLLIN, 0};
        if (ppoll(&input, fd == -1 ? 0 : 1, &timeout, &unheld) != 0) return true;
        if (aim == left) return false;
    }
}

// A stop signal interrupts ppoll (its handler has no SA_RESTART), so a
// stop cuts every wait short, also one that came just before the wait
// began: it was held back until ppoll took it. An interrupted wait still
// has the port looked at: bytes that arrived while the process was stopped
// (SIGSTOP, then the stop signal and SIGCONT) are read before the capture
// ends, as the capture promises.
bool awaitInputOrTick(int fd, DWORD tick) {
    const sigset_t unheld = holdStopSignals();
    const bool woken = stopRequested() || awaitHeld(fd, tick, unheld);
    releaseStopSignals(unheld);
    return woken;
}
