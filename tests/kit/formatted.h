// printf-style formatting into a string, for stand-ins of noteLine.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace kit {

inline std::string formatted(const char* format, va_list arguments) {
    va_list measuring;
    va_copy(measuring, arguments);
    std::vector<char> text(static_cast<std::size_t>(std::vsnprintf(nullptr, 0, format, measuring)) + 1);
    va_end(measuring);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return text.data();
}

}  // namespace kit
