// Windows-style names on a case-sensitive file system.
#include "platform/names.h"

#include "kit/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

// The device a name opens, kept: the next call reuses deviceNameOf's storage.
std::string deviceOf(const char* name) { return deviceNameOf(name); }

// Builds a small tree for the lookups: Twin and TWIN differ only in case and are two files here,
// while twin-only and Data/capture.bin have no rival.
class PosixNames : public testing::Test {
protected:
    void SetUp() override {
        root = kit::newDirectory("names");
        mkdir((root + "/Data").c_str(), 0755);
        touch("/Data/capture.bin");
        touch("/Twin");
        touch("/TWIN");
        touch("/twin-only");
    }
    void TearDown() override { kit::removeDirectory(root); }
    void touch(const std::string& name) const { close(open((root + name).c_str(), O_CREAT | O_WRONLY, 0644)); }
    std::string root;
};

TEST_F(PosixNames, ComponentsResolveIgnoringCaseWhenUnique) {
    struct Row {
        std::string given;
        std::string resolved;
    };
    const Row rows[] = {
        {"/DATA/CAPTURE.BIN", "/Data/capture.bin"},
        {"/Data/capture.bin", "/Data/capture.bin"},
        {"/DATA/NEW.BIN", "/Data/NEW.BIN"},  // a new file keeps its name as given
        {"/TWIN", "/TWIN"},                  // the exact spelling comes first
        {"/TWIN-ONLY", "/twin-only"},
        {"/TwIn", "/TwIn"},  // two candidates: not found
        {"/NOWHERE/CAPTURE.BIN", "/NOWHERE/CAPTURE.BIN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(deviceOf((root + row.given).c_str()), root + row.resolved);
    }
}

TEST_F(PosixNames, RelativeNamesResolveInTheCurrentDirectory) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(deviceOf("DATA/CAPTURE.BIN"), "Data/capture.bin");
    EXPECT_EQ(deviceOf("PELIKORD.TXT"), "PELIKORD.TXT");
    EXPECT_EQ(deviceOf("./DATA/CAPTURE.BIN"), "./Data/capture.bin");
    EXPECT_EQ(deviceOf("DATA/../DATA/CAPTURE.BIN"), "Data/../Data/capture.bin");
    ASSERT_EQ(chdir(previous), 0);
}

TEST(PosixPortNames, ComNamesMeanTheSerialPorts) {
    struct Row {
        const char* given;
        const char* resolved;
    };
    const Row rows[] = {
        {"COM1", "/dev/ttyS0"},
        {"com2", "/dev/ttyS1"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM1X", "COM1X"},
        {"COM10000000", "COM10000000"},  // past any port number
        {"/DEV/NULL", "/dev/null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(deviceOf(row.given), row.resolved);
    }
}

}  // namespace
