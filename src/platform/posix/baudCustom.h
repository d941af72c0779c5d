// Rates outside termios' table. Free of <termios.h>, which clashes with the
// kernel header the Linux implementation needs.
#pragma once

#include "winapi.h"

bool setCustomBaudRate(int fd, DWORD rate);
bool readCustomBaudRate(int fd, DWORD* rate);
