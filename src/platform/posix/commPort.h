// The serial port behind a terminal's handle (comm.cpp): files.cpp hands a
// terminal's opening, reading, writing and closing over to it. The port's
// state is its descriptor's row (descriptors.h).
#pragma once

#include "descriptors.h"
#include "winapi.h"

// Takes the terminal as a serial port, kept from other openers until
// closeCommPort, or until the process ends.
void openCommPort(HANDLE handle);
BOOL readComm(CommPort& port, int fd, unsigned char* buffer, DWORD count, DWORD* countRead);
BOOL writeComm(const CommPort& port, int fd, const unsigned char* bytes, DWORD count, DWORD* countWritten);
// Ends exclusive use and forgets the port; the caller closes the descriptor.
void closeCommPort(HANDLE handle);
