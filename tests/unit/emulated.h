// Under qemu-user (the tests of a build for another processor set
// PELIKORD_EMULATOR) a few terminal requests never reach the kernel: qemu
// answers them as unsupported itself. A test that needs one is skipped
// there, and says which.
#pragma once

#include <gtest/gtest.h>
#include <cstdlib>

#define SKIP_UNDER_EMULATOR(request)                 \
    if (std::getenv("PELIKORD_EMULATOR") != nullptr) \
    GTEST_SKIP() << "qemu-user does not pass " request " on to the kernel"
