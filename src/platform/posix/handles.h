// How the POSIX implementation represents Windows handles: a handle is a file
// descriptor; serial devices (terminals) carry some extra state.
#pragma once

#include "winapi.h"

#include <cstddef>
#include <string>

inline int fdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
inline HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

struct CommPort {
    COMMTIMEOUTS timeouts{};
    bool exclusive = false;  // TIOCEXCL was set, and is cleared on close
    // Bytes taken from the device in one system call and handed out by later
    // reads, as a Windows serial driver does from its own receive buffer.
    unsigned char received[4096];
    std::size_t nextReceived = 0;
    std::size_t endReceived = 0;
};

// The serial state of a handle, or nullptr when it is not a terminal device.
CommPort* commPortOf(HANDLE handle);
void registerCommPort(HANDLE handle);
void forgetCommPort(HANDLE handle);

// names.cpp: the path to open for a Windows-style name (see docs/posix-platform.md).
std::string resolveName(const char* name);
