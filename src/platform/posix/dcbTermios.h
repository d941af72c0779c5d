// The mapping of a DCB record onto termios, apart from the line speed and the
// modem lines, which are set on the open device.
#pragma once

#include "baud.h"

// Sets `t` from `dcb`; false when `dcb` asks for something termios cannot do.
bool termiosFromDcb(termios& t, const DCB& dcb);
// Sets the line format fields of `dcb` (all but the speed and the modem
// lines) from `t`.
void dcbFromTermios(DCB& dcb, const termios& t);
// The character size, parity and stop-bit flags of `t`.
tcflag_t lineFormatOf(const termios& t);
