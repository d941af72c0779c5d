// The serial port: the program's only user of the communications calls.
// Every failure on the way to an open, configured port and every failed read
// or write ends the process with its own code.
#pragma once

#include "../records/records.h"

// The port's timeouts. A read with nothing waiting waits this long for a
// byte: a millisecond is the least there is, and Windows ends such a wait at
// the system clock's next step, which is when its tick count moves on.
constexpr DWORD READ_WAIT_MS = 1;
// Each write must be done within this.
constexpr DWORD WRITE_TIMEOUT_MS = 100;

// Ends with 102 before anything is set or sent when the port is a console
// of the system and no PORT word named it: a typo would otherwise
// reconfigure the console that the default COM1 stands for. Named, it is
// taken, with a note.
void keepOffTheConsole(const char* portName, std::int32_t portNamed);
// Opens and configures the named device, a bare COMn as \\.\COMn; ends
// with 102 (naming the port as given), 105, 106 or 107.
HANDLE openPort(const char* portName, std::int32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                std::uint8_t parity, std::uint8_t dtrDuring, std::uint8_t rtsDuring);
// Empties both buffers; a failure is ignored.
void purgePort(HANDLE port);
// The received byte (0 to 255) as soon as one is there, or -1 when none came
// within READ_WAIT_MS; ends with 104.
int readPortByte(HANDLE port);
// Ends with 103 when the byte did not go out within the write timeout.
void writePortByte(HANDLE port, std::uint8_t byte);
// Sets RTS, then DTR, to bit 1 of their modes; failures are ignored.
void applyLineEndStates(HANDLE port, LineMode rtsMode, LineMode dtrMode);
