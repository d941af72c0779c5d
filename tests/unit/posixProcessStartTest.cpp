// The process start on POSIX: the argument string made from argc and argv.
#include "platform/process.h"

#include <gtest/gtest.h>

namespace {

// execve takes an empty argument vector: argc is then 0, and argv holds only
// its closing null, with the environment's words right after it. None of
// them is an argument.
TEST(PosixProcessStart, AnEmptyArgumentVectorGivesNoArguments) {
    char firstAfter[] = "HOME=/root";
    char secondAfter[] = "PATH=/bin";
    char* argv[] = {nullptr, firstAfter, secondAfter, nullptr};
    EXPECT_STREQ(processArguments(0, argv), "");
}

}  // namespace
