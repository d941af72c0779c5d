// A simulated device played from a thread of its own, while the test runs
// the program against it. POSIX only.
#pragma once

#include "devsim.h"

#include <atomic>
#include <thread>

namespace kit {

// Plays one session of `script` on `device` from the construction on: the
// device's side ends by itself once the program has closed the port (or the
// device vanished), or is stopped by finish(), which the destructor calls.
class Player {
public:
    explicit Player(devsim::PtyDevice& device, devsim::Script script = {});
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Whether the device's side has ended by itself.
    bool played() const { return played_; }
    // Waits at most `graceMs` for the device's side to end by itself.
    void awaitPlayed(int graceMs) const;
    // Stops the device's side if it still plays, waits for its thread, and
    // gives what the device saw.
    const devsim::Session& finish();

private:
    const devsim::Script script_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> played_{false};
    devsim::Session session_;
    std::thread thread_;  // last: it starts once the others are set
};

}  // namespace kit
