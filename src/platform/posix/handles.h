// How the POSIX implementation represents Windows handles: a handle is a file
// descriptor; serial devices (terminals) carry some extra state (comm.cpp).
#pragma once

#include "winapi.h"

#include <string>
#include <vector>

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
// Ends exclusive use of every port still open: at the process end.
void endExclusiveUse();

// files.cpp: the device or file a handle was opened on, as resolved.
const std::string& openedName(int fd);

// prompt.cpp: what noteLastFailure tells. A failing service records the
// device or file it tried and the system's error number, or its own reason.
void recordFailure(const std::string& name, int error);
void recordFailure(const std::string& name, const char* reason);
// The lines noteLastFailure writes; none when nothing failed.
std::vector<std::string> lastFailureNote();

// signals.cpp: from the port's opening on, SIGINT, SIGTERM and SIGHUP ask
// the run to stop rather than end the process where it stands.
void takeStopSignals();

// names.cpp: the path to open for a Windows-style name (see docs/posix-platform.md).
std::string resolveName(const char* name);
