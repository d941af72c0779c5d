// How the POSIX implementation represents Windows handles: a handle is a file
// descriptor, converted both ways without loss.
#pragma once

#include "winapi.h"

#include <cstdint>

inline int fdOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
inline HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
