// Filling a descriptor's other end until it takes nothing more. POSIX only.
#pragma once

#include <unistd.h>
#include <cstddef>

namespace kit {

// Writes to the non-blocking `fd` until it refuses, again after a pause
// (a pseudo-terminal frees room for a while after it first refuses), and
// until a pause frees none. Returns the bytes written.
inline std::size_t fillUntilFull(int fd) {
    static const char filling[4096] = {};
    std::size_t total = 0;
    for (std::size_t more = 1; more != 0;) {
        more = 0;
        for (ssize_t n; (n = write(fd, filling, sizeof filling)) > 0;) more += static_cast<std::size_t>(n);
        total += more;
        usleep(50000);
    }
    return total;
}

}  // namespace kit
