// The reference reader: the least a byte-at-a-time capture can do on this
// machine. It opens the port raw, sends its bytes, then blocks in one read()
// and makes one write() call for every byte until it has recorded MAXBYTES
// bytes; or, without MAXBYTES, blocks in poll() on the silent port until more
// than RUNTIME milliseconds have passed since the sending.
#include "reference.h"

#include "devsim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>

static std::string valueOf(int argc, char** argv, const std::string& key) {
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
    }
    return {};
}

static int openRawPort(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd == -1) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// Blocks in poll() until more than limitMs have passed; a byte that comes
// meanwhile is recorded like any other.
static int pollUntilPast(int port, int file, long limitMs) {
    const std::int64_t limitUs = devsim::monotonicMicros() + std::int64_t{limitMs} * 1000;
    for (std::int64_t nowUs = devsim::monotonicMicros(); nowUs <= limitUs; nowUs = devsim::monotonicMicros()) {
        pollfd waiting{port, POLLIN, 0};
        // poll() counts whole milliseconds: the rest, rounded up. It wakes a
        // little after its timeout, past the limit; should it not, the
        // loop polls for what is left.
        const int timeoutMs = static_cast<int>((limitUs - nowUs + 999) / 1000);
        if (poll(&waiting, 1, timeoutMs) <= 0) continue;
        std::uint8_t byte = 0;
        if (read(port, &byte, 1) != 1) return 104;
        if (write(file, &byte, 1) != 1) return 108;
    }
    return 1;
}

// Blocks in read() for each byte and writes it on its own.
static int readEvery(int port, int file, long maxBytes) {
    for (long recorded = 0; recorded < maxBytes; ++recorded) {
        std::uint8_t byte = 0;
        if (read(port, &byte, 1) != 1) return 104;
        if (write(file, &byte, 1) != 1) return 108;
    }
    return 3;
}

int runReferenceReader(int argc, char** argv) {
    const int port = openRawPort(valueOf(argc, argv, "PORT"));
    const int file = open("Pelikord.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (port == -1 || file == -1) return 102;
    for (const std::uint8_t byte : devsim::hexBytes(valueOf(argc, argv, "SEND")))
        if (write(port, &byte, 1) != 1) return 103;
    const long maxBytes = std::atol(valueOf(argc, argv, "MAXBYTES").c_str());
    const int status = maxBytes > 0 ? readEvery(port, file, maxBytes)
                                    : pollUntilPast(port, file, std::atol(valueOf(argc, argv, "RUNTIME").c_str()));
    // Closed here, as the program closes its port, not by the process's end.
    close(port);
    close(file);
    return status;
}
