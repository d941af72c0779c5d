/*
 * Pairs each rate in bits per second with its termios speed code, searched by rate when setting
 * and by code when reading back.
 */
#include "baud.h"

struct StandardRate {
    DWORD rate;
    speed_t speed;
};

static const StandardRate standardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
#endif
};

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
