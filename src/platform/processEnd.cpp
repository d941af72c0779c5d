#include "process.h"
#include "stops.h"

#include <cstdio>
#include <cstdlib>

static ProcessEndHook processEndHook = nullptr;

void setProcessEndHook(ProcessEndHook hook) { processEndHook = hook; }

void endProcess(int code) {
    if (processEndHook != nullptr) processEndHook(code);
    endIfStopped();
    std::exit(code);  // flushes standard output
}
