// What the POSIX layer tells a person: the device or file a failed service
// tried and the system's reason, the device a COM name stands for, and the
// lines themselves.
#include "platform/platform.h"
#include "platform/posix/handles.h"

#include "devsim.h"
#include "kit/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

namespace {

HANDLE openPort(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(PosixPrompt, AFailureNamesWhatWasTriedAndWhy) {
    const std::string directory = kit::newDirectory("prompt");
    const std::string held = directory + "/held";
    const int holder = open(held.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    devsim::PtyDevice device;
    struct Row {
        const char* name;
        std::function<void()> fail;
        std::string note;
    };
    const Row rows[] = {
        {"missing", [&] { openPort(directory + "/missing"); }, directory + "/missing: No such file or directory"},
        {"a file held elsewhere", [&] { openPort(held); }, held + ": in use by another program"},
        {"no terminal",
         [&] {
             const HANDLE file = openPort(held + "-free");
             DCB dcb{};
             GetCommState(file, &dcb);
             CloseHandle(file);
         },
         held + "-free: not a serial port (not a terminal)"},
        {"a full disk",
         [] {
             const HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 1, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD written = 0;
             WriteFile(full, "x", 1, &written, nullptr);
             CloseHandle(full);
         },
         "/dev/full: No space left on device"},
    };
    close(open((held + "-free").c_str(), O_WRONLY | O_CREAT, 0644));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.fail();
        EXPECT_EQ(lastFailureNote(), std::vector<std::string>{row.note});
    }
    close(holder);
    kit::removeDirectory(directory);
}

// A device gone from under its terminal, as an unplugged adapter is.
TEST(PosixPrompt, AVanishedDeviceHungUp) {
    std::string path;
    HANDLE port = INVALID_HANDLE_VALUE;
    {
        devsim::PtyDevice device;
        path = device.path();
        port = openPort(path);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
    }
    COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 100};
    SetCommTimeouts(port, &atOnce);
    unsigned char byte = 0;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{path + ": the device hung up (unplugged?)"});
    CloseHandle(port);
}

TEST(PosixPrompt, LinesAndDeviceNames) {
    EXPECT_STREQ(deviceNameOf("COM7"), "/dev/ttyS6");
    EXPECT_STREQ(deviceNameOf("/dev/null"), "/dev/null");
    testing::internal::CaptureStderr();
    noteLine("ignored \"%s\": %s", "X", "why");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelikord: ignored \"X\": why\n");
}

}  // namespace
