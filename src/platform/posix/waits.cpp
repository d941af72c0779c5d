// The waits between ticks, over the tick clock's own (clock.h): the capture
// loop and the settle delay act on whole ticks, so between two ticks the
// program sleeps rather than repeat the same decision on a busy core.
#include "../waits.h"

#include "clock.h"
#include "descriptors.h"
#include "handles.h"

#include <poll.h>

void sleepUntilTick(std::uint32_t tick) { awaitInputOrTick(-1, tick); }

// A byte that ReadFile took in already has arrived: no wait.
void awaitPortUntilTick(void* handle, std::uint32_t tick) {
    const CommPort* port = portOf(fdOf(handle));
    if (port == nullptr || port->nextReceived < port->endReceived) return;
    awaitInputOrTick(fdOf(handle), tick);
}

// A byte that ReadFile took in already waits, and so does a hang-up, which
// the next read reports.
bool byteWaiting(void* handle) {
    const CommPort* port = portOf(fdOf(handle));
    if (port == nullptr || port->nextReceived < port->endReceived) return true;
    pollfd input{fdOf(handle), POLLIN, 0};
    return poll(&input, 1, 0) != 0;
}
