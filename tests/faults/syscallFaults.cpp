#include "syscallFaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace faults {
namespace {

bool armed = false;
long failAt = 0;
int failError = 0;
long steps = 0;
bool injected = false;
char injectedName[96] = "";
const char* runOf = nullptr;  // the call whose run of look-alike calls is one step
bool eightBitDriver = false;
bool modemLines = false;
int linesRaised = 0;  // TIOCM_DTR and TIOCM_RTS
int linesPort = -1;   // the descriptor the lines were set on
char atFirstWrite[16] = "";

void linesNamed(int lines, char (&name)[16]) {
    const bool dtr = (lines & TIOCM_DTR) != 0;
    const bool rts = (lines & TIOCM_RTS) != 0;
    std::snprintf(name, sizeof name, "%s", dtr && rts ? "DTR+RTS" : dtr ? "DTR" : rts ? "RTS" : "none");
}

// True when this call is to fail; counts it first. A call `repeats` when a
// run of its look-alikes only continues the current step.
bool strikes(const char* name, const char* detail, bool repeats = false) {
    if (!armed) return false;
    if (repeats && runOf == name) return false;
    runOf = repeats ? name : nullptr;
    if (++steps != failAt) return false;
    injected = true;
    std::snprintf(injectedName, sizeof injectedName, "%s(%s)", name, detail);
    errno = failError;
    return true;
}

// Ends a run of look-alike calls when the last one was not alike.
void notAlike() { runOf = nullptr; }

}  // namespace

void arm(long at, int error) {
    failAt = at;
    failError = error;
    steps = 0;
    injected = false;
    injectedName[0] = '\0';
    runOf = nullptr;
    armed = true;
}

bool disarm() {
    armed = false;
    return injected;
}

long stepsTaken() { return steps; }

std::string injectedCall() { return injectedName; }

void actAsEightBitDriver(bool on) { eightBitDriver = on; }

void simulateModemLines(bool on) {
    modemLines = on;
    linesRaised = 0;
    linesPort = -1;
    atFirstWrite[0] = '\0';
}

std::string linesAtFirstWrite() { return atFirstWrite; }

std::string linesNow() {
    char name[16];
    linesNamed(linesRaised, name);
    return name;
}

// Takes a modem line request on the simulated lines; false for any other.
bool tookLineRequest(int fd, unsigned long request, const void* argument) {
    if (!modemLines || (request != TIOCMBIS && request != TIOCMBIC)) return false;
    const int lines = *static_cast<const int*>(argument);
    linesRaised = request == TIOCMBIS ? linesRaised | lines : linesRaised & ~lines;
    linesPort = fd;
    return true;
}

void noteWrite(int fd) {
    if (modemLines && fd == linesPort && atFirstWrite[0] == '\0') linesNamed(linesRaised, atFirstWrite);
}

}  // namespace faults

using faults::eightBitDriver;
using faults::notAlike;
using faults::noteWrite;
using faults::strikes;
using faults::tookLineRequest;

extern "C" {

int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
int __real_ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
int __real_flock(int fd, int operation);
int __real_fstat(int fd, struct stat* status);
int __real_lstat(const char* path, struct stat* status);
int __real_ftruncate(int fd, off_t length);
int __real_fcntl(int fd, int command, ...);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_isatty(int fd);
int __real_tcgetattr(int fd, termios* t);
int __real_tcsetattr(int fd, int when, const termios* t);
char* __real_ttyname(int fd);
int __real_tcflush(int fd, int queue);
DIR* __real_opendir(const char* path);
dirent* __real_readdir(DIR* dir);
int __real_closedir(DIR* dir);

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    if (strikes("open", path)) return -1;
    return __real_open(path, flags, mode);
}

int __wrap_close(int fd) {
    const bool fails = strikes("close", "");
    const int result = __real_close(fd);
    if (fails) return -1;
    return result;
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    if (strikes("read", "", true)) return -1;
    const ssize_t n = __real_read(fd, buffer, count);
    if (!(n == -1 && errno == EAGAIN)) notAlike();
    return n;
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    if (strikes("write", "")) return -1;
    noteWrite(fd);
    return __real_write(fd, buffer, count);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
    if (strikes("poll", "")) return -1;
    return __real_poll(fds, count, timeout);
}

// A run of waits on a silent port that end at the next tick is one step.
int __wrap_ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (strikes("ppoll", "", true)) return -1;
    const int ready = __real_ppoll(fds, count, timeout, mask);
    if (ready != 0) notAlike();
    return ready;
}

int __wrap_flock(int fd, int operation) {
    if (strikes("flock", "")) return -1;
    return __real_flock(fd, operation);
}

int __wrap_fstat(int fd, struct stat* status) {
    if (strikes("fstat", "")) return -1;
    return __real_fstat(fd, status);
}

int __wrap_lstat(const char* path, struct stat* status) {
    if (strikes("lstat", path)) return -1;
    return __real_lstat(path, status);
}

int __wrap_ftruncate(int fd, off_t length) {
    if (strikes("ftruncate", "")) return -1;
    return __real_ftruncate(fd, length);
}

int __wrap_fcntl(int fd, int command, ...) {
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    char detail[16];
    std::snprintf(detail, sizeof detail, "%d", command);
    if (strikes("fcntl", detail)) return -1;
    return __real_fcntl(fd, command, argument);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    char detail[24];
    std::snprintf(detail, sizeof detail, "0x%lx", request);
    if (strikes("ioctl", detail)) return -1;
    if (tookLineRequest(fd, request, argument)) return 0;
    return __real_ioctl(fd, request, argument);
}

int __wrap_isatty(int fd) {
    if (strikes("isatty", "")) return 0;
    return __real_isatty(fd);
}

int __wrap_tcgetattr(int fd, termios* t) {
    if (strikes("tcgetattr", "")) return -1;
    return __real_tcgetattr(fd, t);
}

int __wrap_tcsetattr(int fd, int when, const termios* t) {
    if (strikes("tcsetattr", "")) return -1;
    if (!eightBitDriver) return __real_tcsetattr(fd, when, t);
    termios taken = *t;
    taken.c_cflag = (taken.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR)) | CS8;
    return __real_tcsetattr(fd, when, &taken);
}

char* __wrap_ttyname(int fd) {
    static char adapter[] = "/dev/ttyUSB0";
    char* name = __real_ttyname(fd);
    return eightBitDriver && name != nullptr ? adapter : name;
}

int __wrap_tcflush(int fd, int queue) {
    if (strikes("tcflush", queue == TCIFLUSH ? "in" : "out")) return -1;
    return __real_tcflush(fd, queue);
}

DIR* __wrap_opendir(const char* path) {
    if (strikes("opendir", path)) return nullptr;
    return __real_opendir(path);
}

dirent* __wrap_readdir(DIR* dir) {
    if (strikes("readdir", "")) return nullptr;
    return __real_readdir(dir);
}

int __wrap_closedir(DIR* dir) {
    const bool fails = strikes("closedir", "");
    const int result = __real_closedir(dir);
    if (fails) return -1;
    return result;
}

}  // extern "C"
