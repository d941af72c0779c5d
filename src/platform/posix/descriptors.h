// The descriptors the layer opened (descriptors.cpp): one row each, indexed
// by descriptor, with the name it was opened on and, for a terminal, the
// state of its serial port. files.cpp fills a row, comm.cpp keeps the port's
// part, and the failure notes and the process's end read them.
#pragma once

#include "winapi.h"

#include <cstddef>
#include <string>

struct CommPort {
    COMMTIMEOUTS timeouts{};
    bool exclusive = false;  // TIOCEXCL was set, and is cleared at the end
    // Bytes taken from the device in one system call and handed out by later
    // reads, as a Windows serial driver does from its own receive buffer.
    unsigned char received[4096];
    std::size_t nextReceived = 0;
    std::size_t endReceived = 0;
};

// A row for `fd`, opened on `name` as resolved, with no port yet.
void rememberDescriptor(int fd, const std::string& name);
// The device or file the descriptor was opened on; "?" for one that
// CreateFileA did not open.
const std::string& nameOf(int fd);
// The serial port of a terminal's descriptor; nullptr for any other.
CommPort* portOf(int fd);
// Gives the descriptor's row a port of its own, in its initial state.
CommPort& addPort(int fd);
// Forgets the descriptor's port; its name stays until the descriptor is
// opened again.
void forgetPort(int fd);
// Ends exclusive use of every port still open: at the process end, and at a
// stop signal (safe in a handler: it only reads the table and calls ioctl).
void endExclusiveUse();
