// Any rate through Linux's termios2 (BOTHER); elsewhere, and on a Linux
// whose headers lack termios2, only the standard rates (any other is
// refused: 106). Kept apart because the kernel's termios2 header clashes
// with <termios.h>.
#include "baudCustom.h"

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

#if defined(TCSETS2) && defined(BOTHER)
bool setCustomBaudRate(int fd, DWORD rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) == -1) return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | BOTHER;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CIBAUD)) | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) != -1;
}

bool readCustomBaudRate(int fd, DWORD* rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) == -1) return false;
    *rate = t.c_ospeed;
    return true;
}
#else
bool setCustomBaudRate(int, DWORD) { return false; }
bool readCustomBaudRate(int, DWORD*) { return false; }
#endif
