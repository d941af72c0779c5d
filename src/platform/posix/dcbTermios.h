// The mapping of a DCB record onto termios, apart from the line speed and the
// modem lines, which are set on the open device.
#pragma once

#include "winapi.h"

#include <termios.h>

// Sets `t` from `dcb`; false when `dcb` asks for something termios cannot do
// or the program never asks for (flow control of any kind).
bool termiosFromDcb(termios& t, const DCB& dcb);
// Sets the line format fields of `dcb` (data bits, parity, stop bits and
// parity checking) from `t`; flow control is left off.
void dcbFromTermios(DCB& dcb, const termios& t);
// The character size, parity and stop-bit flags of `t`.
tcflag_t lineFormatOf(const termios& t);
