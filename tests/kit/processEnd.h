// Lets a test watch reportAndExit end the "process" without ending the test.
#pragma once

#include "records/records.h"

#include <string>

struct ProcessEnded {
    int code;
};

// Runs `action` from fresh defaults; returns the code the process would have
// ended with, or -1 when `action` returned.
template <typename Action>
int endCodeOf(Action action) {
    setProcessEndHook([](int code) { throw ProcessEnded{code}; });
    try {
        action();
    } catch (const ProcessEnded& ended) {
        setProcessEndHook(nullptr);
        return ended.code;
    }
    setProcessEndHook(nullptr);
    return -1;
}
