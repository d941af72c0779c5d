// A scripted serial device on a pseudo-terminal: the program under test opens
// path() as its port; the device answers, streams, falls silent or vanishes
// as its script says. Used by the end-to-end tests, the benchmark and the demo.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

using Bytes = std::vector<std::uint8_t>;

// "41540D0A" -> 41 54 0D 0A; throws std::invalid_argument on anything else.
Bytes hexBytes(const std::string& hex);

struct Reply {
    Bytes when;    // once the bytes received so far end with these...
    Bytes answer;  // ...the device sends these
};

struct Script {
    std::vector<Reply> replies;
    Bytes stream;               // sent once the port is open (or on streamTrigger)
    Bytes streamTrigger;        // if set, the stream starts when received bytes end with it
    int streamDelayMs = 100;    // after the port opened or the trigger came
    long streamRate = 0;        // bytes per second; 0: as fast as the line takes them
    bool repeatStream = false;  // keep sending the stream until the port closes
    int burstBytes = 0;         // if set, the stream pauses burstPauseMs after every burstBytes
    int burstPauseMs = 0;
    int closeAfterMs = -1;  // vanish this long after the stream (or the opening) ended
};

struct Session {
    Bytes received;  // everything the program sent
    Bytes sent;      // everything the device sent
    bool portOpened = false;
    bool deviceVanished = false;
    std::int64_t openedAtUs = 0;       // monotonic clock, microseconds
    std::int64_t firstReceivedUs = 0;  // when the first byte from the program arrived (0: none)
    std::int64_t closedAtUs = 0;       // when the program closed the port
    std::int64_t lastSentUs = 0;       // when the device last wrote to the line (0: never)
};

std::int64_t monotonicMicros();

class PtyDevice {
public:
    PtyDevice();  // throws std::runtime_error when no pseudo-terminal can be had
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // The device path to give the program as its port.
    const std::string& path() const { return path_; }

    // Plays one session: waits for the port to be opened, follows the script,
    // and returns when the program has closed the port, the device vanished,
    // or `stop` was set.
    Session play(const Script& script, const std::atomic<bool>& stop);

private:
    int master_ = -1;
    int openings_ = -1;  // inotify: one event per opening of path()
    std::string path_;
};

}  // namespace devsim
