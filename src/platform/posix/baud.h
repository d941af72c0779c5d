// Line speeds: the standard rates through termios, others through the
// system's custom-rate interface where it has one (Linux).
#pragma once

#include "winapi.h"

#include <termios.h>

// Whether `rate` lies within the rates the program asks for, the lowest and
// the highest of the standard table; others are refused.
bool rateInRange(DWORD rate);
// Sets a standard rate in `t`; false when `rate` is not one.
bool setStandardBaudRate(termios& t, DWORD rate);
// The rate the device is set to, custom rates included.
DWORD baudRateOf(int fd, const termios& t);
