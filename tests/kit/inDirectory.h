// GoogleTest fixtures whose every test runs in a directory of its own, left
// behind when the test failed so that its files can be looked at.
#pragma once

#include "kit/directory.h"

#include <gtest/gtest.h>
#include <string>

namespace kit {

template <typename Base>
class InDirectory : public Base {
protected:
    void SetUp() override { directory = newDirectory("test"); }
    void TearDown() override {
        if (!testing::Test::HasFailure()) removeDirectory(directory);
    }
    std::string directory;
};

}  // namespace kit
