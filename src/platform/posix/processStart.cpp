// Process start on POSIX: the shell has already split the words, so joining
// argv[1..] with single spaces gives the parser the same words.
#include "../process.h"

#include <fcntl.h>
#include <unistd.h>
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif
#include <cerrno>
#include <string>

// A program started with a standard stream closed would get that descriptor
// for its output file or its port, and its messages would then land in the
// capture or go down the line. Each closed one is opened on /dev/null first;
// where even that is missing, on a directory, where every write fails.
static void occupyClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened == -1) opened = open("/", O_RDONLY | O_DIRECTORY);
        // open takes the lowest free descriptor, which is this one.
        if (opened != -1 && opened != fd) close(opened);
    }
}

// The waits between ticks end on time, not up to 50 µs late by the
// default slack that lets the kernel gather wake-ups. Linux only.
static void wakeOnTime() {
#ifdef PR_SET_TIMERSLACK
    prctl(PR_SET_TIMERSLACK, 1UL);  // 1 ns, the least: 0 means the default
#endif
}

char* processArguments(int argc, char** argv) {
    occupyClosedStandardStreams();
    wakeOnTime();
    static std::string arguments;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) arguments += ' ';
        arguments += argv[i];
    }
    return arguments.data();
}
