// The line settings and timeouts a test asks a port for, set as the program
// sets them: binary, parity checked with NUL for a byte received with a
// parity error, no flow control, DTR and RTS raised while the port is in
// use; reads that wait a tick for a byte.
#pragma once

#include "channels/serialPort.h"
#include "platform/platform.h"

namespace kit {

inline DCB lineSettings(DWORD baud, BYTE dataBits = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fErrorChar = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
}

// The program's timeouts, with a write timeout of the test's own if it likes.
inline COMMTIMEOUTS programsTimeouts(DWORD writeMs = WRITE_TIMEOUT_MS) {
    return {MAXDWORD, MAXDWORD, READ_WAIT_MS, 0, writeMs};
}

}  // namespace kit
