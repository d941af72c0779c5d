// How long the program waits after purging its port before it sends: the
// same 50 ms as the run sequence's settle delay. Tests and the benchmark
// take it off what they measure, or hold the first byte against it.
#pragma once

namespace kit {

constexpr double SETTLE_MS = 50;

}  // namespace kit
