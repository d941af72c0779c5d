// The names of devices and files, on every platform (names.cpp).
#pragma once

// The device or file that `name` opens here (POSIX: COM1 is /dev/ttyS0, and
// a name that differs only in case finds its file; Windows: the name
// itself), in storage that the next call reuses.
const char* deviceNameOf(const char* name);
