#include "baud.h"

#include "baudCustom.h"

#include <iterator>

struct StandardRate {
    DWORD rate;
    speed_t speed;
};

// From the lowest rate the program asks for to the highest.
static const StandardRate standardRates[] = {
    {150, B150},   {200, B200},   {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},     {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

bool rateInRange(DWORD rate) { return rate >= standardRates[0].rate && rate <= std::end(standardRates)[-1].rate; }

// Changes only the record, so the caller still has to apply it with tcsetattr; on false the old
// speeds stay in `t`, and SetCommState turns to setCustomBaudRate.
bool setStandardBaudRate(termios& t, DWORD rate) {
    for (const StandardRate& standard : standardRates)
        if (standard.rate == rate) {
            cfsetispeed(&t, standard.speed);
            cfsetospeed(&t, standard.speed);
            return true;
        }
    return false;
}

DWORD baudRateOf(int fd, const termios& t) {
    DWORD rate = 0;
    // Asked first because a custom rate has no code in the table; the search below serves when
    // this call fails.
    if (readCustomBaudRate(fd, &rate)) return rate;
    const speed_t speed = cfgetospeed(&t);
    for (const StandardRate& standard : standardRates)
        if (standard.speed == speed) return standard.rate;
    // A code missing from the table reads as 0.
    return 0;
}
