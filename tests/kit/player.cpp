#include "kit/player.h"

#include <chrono>
#include <utility>

namespace kit {

Player::Player(devsim::PtyDevice& device, devsim::Script script)
    : script_(std::move(script)), thread_([this, &device] {
          session_ = device.play(script_, stop_);
          played_ = true;
      }) {}

Player::~Player() { finish(); }

void Player::awaitPlayed(int graceMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (!played_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const devsim::Session& Player::finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return session_;
}

}  // namespace kit
