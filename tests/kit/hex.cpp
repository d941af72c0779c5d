#include "kit/hex.h"

namespace kit {

static std::string hexOf(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) { return hexOf(bytes.data(), bytes.size()); }

std::string hexOf(const std::string& bytes) {
    return hexOf(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace kit
