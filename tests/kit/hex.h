// Bytes as hexadecimal text, upper case and without separators: "41540D0A".
// The other way round is the simulator's devsim::hexBytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

std::string hexOf(const std::vector<std::uint8_t>& bytes);
std::string hexOf(const std::string& bytes);

}  // namespace kit
