// Files and devices through handles: the program's two requests (its output
// file, created always; its port, opened as it exists), each for its use
// alone, and the refusal of any other.
#include "platform/platform.h"
#include "platform/posix/handles.h"
#include "report/notes.h"

#include "devsim.h"
#include "kit/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

class PosixFiles : public testing::Test {
protected:
    void SetUp() override { directory = kit::newDirectory("files"); }
    void TearDown() override { kit::removeDirectory(directory); }
    std::string holding(const std::string& name, const std::string& text) const {
        const std::string path = directory + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return path;
    }
    std::string directory;
};

TEST_F(PosixFiles, AnOutputFileIsEmptiedAndWritten) {
    const std::string path = holding("capture", "an earlier capture");
    const HANDLE first =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(first, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE)
        << "a file in exclusive use is neither opened nor emptied";
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first)) << "closed already";
    EXPECT_EQ(kit::fileText(path), "abc");

    const std::string missing = directory + "/new";
    const HANDLE created = CreateFileA(missing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    EXPECT_EQ(kit::fileText(missing), "");
}

TEST_F(PosixFiles, APortInUseCannotBeOpenedAgain) {
    devsim::PtyDevice device;
    const auto open = [&] {
        return CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const HANDLE port = open();
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    CloseHandle(port);
}

// Only the port is read; a write that fails says why.
TEST_F(PosixFiles, AFileIsNotReadAndAFailedWriteTellsWhy) {
    const std::string path = holding("data", "0123");
    const HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char buffer[4] = {};
    DWORD count = 99;
    EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{path + ": not a serial port (not a terminal)"});
    count = 99;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr)) << "opened for reading only";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{path + ": Bad file descriptor"});
    CloseHandle(reader);
    EXPECT_EQ(kit::fileText(path), "0123");
}

// A descriptor that CreateFileA never opened is no port, and the notes have
// no name for it; one it opened and closed keeps its name.
TEST_F(PosixFiles, ADescriptorNotOpenedHereHasNoName) {
    const int inherited = dup2(STDERR_FILENO, 1000);
    ASSERT_EQ(inherited, 1000);
    DWORD count = 99;
    char buffer[1] = {};
    EXPECT_FALSE(ReadFile(handleOf(inherited), buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{"?: not a serial port (not a terminal)"});
    EXPECT_TRUE(CloseHandle(handleOf(inherited)));

    const std::string path = holding("closed", "");
    const HANDLE closed = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);
    EXPECT_FALSE(ReadFile(closed, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{path + ": not a serial port (not a terminal)"});
}

// Any creation but CREATE_ALWAYS and OPEN_EXISTING, any shared open, and
// any flag or attribute but the archive one, is refused before the file is
// touched.
TEST_F(PosixFiles, RequestsTheProgramNeverMakesAreRefused) {
    struct Row {
        const char* name;
        DWORD shareMode;
        DWORD creation;
        DWORD flagsAndAttributes;
    };
    const Row rows[] = {
        {"create-new", 0, 1, 0},
        {"open-always", 0, 4, 0},
        {"truncate-existing", 0, 5, 0},
        {"no-such-mode", 0, 0, 0},
        {"no-such-mode-either", 0, 6, 0},
        {"shared-read", 1, OPEN_EXISTING, 0},
        {"shared-write", 2, CREATE_ALWAYS, 0},
        {"read-only-attribute", 0, OPEN_EXISTING, 0x1},
        {"hidden-beside-archive", 0, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE | 0x2},
        {"overlapped", 0, OPEN_EXISTING, 0x40000000},
        {"write-through", 0, CREATE_ALWAYS, 0x80000000},
        {"every-flag", 0, CREATE_ALWAYS, MAXDWORD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string existing = holding(row.name, "old");
        const std::string missing = existing + "-missing";
        for (const std::string& path : {existing, missing}) {
            const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, row.shareMode, nullptr, row.creation,
                                            row.flagsAndAttributes, nullptr);
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(lastFailureNote(),
                      std::vector<std::string>{
                          path + ": no such request here (only exclusive opens, created always or existing)"});
        }
        EXPECT_EQ(kit::fileText(existing), "old");
        EXPECT_NE(access(missing.c_str(), F_OK), 0);
    }
}

}  // namespace
