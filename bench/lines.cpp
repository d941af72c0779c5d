#include "lines.h"

#include <cstdint>

const devsim::Bytes STREAM_TRIGGER{0x00};
// Past the stream's end: the program ends at its byte limit, never at these.
constexpr int PACED_IDLE_MS = 1000;
constexpr int PACED_RUN_MARGIN_MS = 5000;

devsim::Bytes patternBytes(std::size_t count) {
    devsim::Bytes bytes(count);
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t v = 0; v < 256 && v < count; ++v) bytes[v] = static_cast<std::uint8_t>(v);
    return bytes;
}

void triggered(devsim::Script& script) {
    script.streamTrigger = STREAM_TRIGGER;
    script.streamDelayMs = 0;
}

std::size_t pacedBytes(int seconds) { return static_cast<std::size_t>(LINE_RATE * seconds); }

devsim::Script pacedScript(int seconds) {
    devsim::Script script;
    script.stream = patternBytes(pacedBytes(seconds));
    script.streamRate = LINE_RATE;
    triggered(script);
    return script;
}

std::string pacedWords(int seconds, bool reference) {
    std::string maxBytes = "SEND=00 MAXBYTES=" + std::to_string(pacedBytes(seconds));
    if (reference) return maxBytes;
    return maxBytes + " IDLETIME=" + std::to_string(PACED_IDLE_MS) +
           " RUNTIME=" + std::to_string(seconds * 1000 + PACED_RUN_MARGIN_MS);
}

double pacedDeadline(int seconds) { return seconds + 60.0; }
