// The reference: the least a byte-at-a-time capture can do on this machine.
// It opens the port raw, sends its bytes, then makes exactly one read() and
// one write() call for every byte until it has recorded MAXBYTES bytes; or,
// without MAXBYTES, polls the silent port until more than RUNTIME
// milliseconds have passed since the sending.
#include "reference.h"

#include "devsim.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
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

static long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Busy-polls a port without data, as the program's capture loop does.
static int pollUntilPast(int port, long limitMs) {
    fcntl(port, F_SETFL, fcntl(port, F_GETFL) | O_NONBLOCK);
    const long start = nowMs();
    std::uint8_t byte = 0;
    while (nowMs() - start <= limitMs)
        if (read(port, &byte, 1) == 0) return 104;
    return 1;
}

int runReferenceLoop(int argc, char** argv) {
    const int port = openRawPort(valueOf(argc, argv, "PORT"));
    const int file = open("Pelikord.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (port == -1 || file == -1) return 102;
    for (const std::uint8_t byte : devsim::hexBytes(valueOf(argc, argv, "SEND")))
        if (write(port, &byte, 1) != 1) return 103;
    const long maxBytes = std::atol(valueOf(argc, argv, "MAXBYTES").c_str());
    if (maxBytes == 0) return pollUntilPast(port, std::atol(valueOf(argc, argv, "RUNTIME").c_str()));
    for (long recorded = 0; recorded < maxBytes; ++recorded) {
        std::uint8_t byte = 0;
        if (read(port, &byte, 1) != 1) return 104;
        if (write(file, &byte, 1) != 1) return 108;
    }
    close(port);
    close(file);
    return 3;
}
