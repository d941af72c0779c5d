// How the POSIX implementation represents Windows handles: a handle is a file
// descriptor; serial devices (terminals) carry some extra state (comm.cpp).
#pragma once

#include "winapi.h"

#include <string>

inline int fdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
inline HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

// comm.cpp: the serial port behind a terminal's handle.
struct CommPort;
// The port of a terminal's handle; nullptr for any other handle. Looked up
// once per ReadFile and WriteFile.
CommPort* commPortOf(HANDLE handle);
// Takes the terminal as a serial port; `exclusive` keeps other openers out
// until closeCommPort, or until the process ends.
void openCommPort(HANDLE handle, bool exclusive);
BOOL readComm(CommPort& port, int fd, unsigned char* buffer, DWORD count, DWORD* countRead);
BOOL writeComm(const CommPort& port, int fd, const unsigned char* bytes, DWORD count, DWORD* countWritten);
// Ends exclusive use and forgets the port; the caller closes the descriptor.
void closeCommPort(HANDLE handle);

// names.cpp: the path to open for a Windows-style name (see docs/posix-platform.md).
std::string resolveName(const char* name);
