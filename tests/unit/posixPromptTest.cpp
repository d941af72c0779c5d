// What the POSIX layer tells a person: the device or file a failed service
// tried and the system's reason, the device a COM name stands for, and the
// lines themselves.
#include "platform/names.h"
#include "platform/platform.h"
#include "platform/posix/failures.h"
#include "report/listing.h"
#include "report/notes.h"

#include "devsim.h"
#include "kit/dcb.h"
#include "kit/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// OPEN_EXISTING makes a missing path a failure instead of creating the file.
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
        std::vector<std::string> note;
    };
    const Row rows[] = {
        // A missing port is told with the ports there are.
        {"missing",
         [&] { openPort(directory + "/missing"); },
         {directory + "/missing: No such file or directory", portsHereLine(serialPorts())}},
        // We hold it ourselves: no other process to name.
        {"a file held elsewhere", [&] { openPort(held); }, {held + ": in use by another program"}},
        {"no terminal",
         [&] {
             const HANDLE file = openPort(held + "-free");
             DCB dcb{};
             GetCommState(file, &dcb);
             CloseHandle(file);
         },
         {held + "-free: not a serial port (not a terminal)"}},
        {"a full disk",
         [] {
             const HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD written = 0;
             WriteFile(full, "x", 1, &written, nullptr);
             CloseHandle(full);
         },
         {"/dev/full: No space left on device"}},
    };
    close(open((held + "-free").c_str(), O_WRONLY | O_CREAT, 0644));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.fail();
        EXPECT_EQ(lastFailureNote(), row.note);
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
    COMMTIMEOUTS timeouts = kit::programsTimeouts();
    SetCommTimeouts(port, &timeouts);
    unsigned char byte = 0;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(port, &byte, 1, &count, nullptr));
    EXPECT_EQ(lastFailureNote(), std::vector<std::string>{path + ": the device hung up (unplugged?)"});
    CloseHandle(port);
}

// A port refused for its permissions names the group to join, when that
// group may read and write it; nothing else gets a hint.
TEST(PosixPrompt, APermissionFailureNamesTheGroupToJoin) {
    devsim::PtyDevice device;
    const std::string port = device.path();
    const std::string joinRoot =
        "to use /dev/null, join its group \"root\": sudo usermod -aG root $USER, then log in again";
    struct Row {
        const char* name;
        std::string path;
        int error;
        mode_t mode;  // given to the pseudo-terminal first; 0: left alone
        gid_t group;  // likewise
        std::vector<std::string> note;
    };
    const Row rows[] = {
        {"a device its group may use", "/dev/null", EACCES, 0, 0, {"/dev/null: Permission denied", joinRoot}},
        {"another failure", "/dev/null", ENOENT, 0, 0, {"/dev/null: No such file or directory"}},
        {"no device", "/", EACCES, 0, 0, {"/: Permission denied"}},
        {"a device that is gone", port + "-gone", EACCES, 0, 0, {port + "-gone: Permission denied"}},
        {"a device its group may only read", port, EACCES, 0640, 0, {port + ": Permission denied"}},
        {"a group without a name",
         port,
         EACCES,
         0660,
         4242,
         {port + ": Permission denied",
          "to use " + port + ", join its group \"4242\": sudo usermod -aG 4242 $USER, then log in again"}},
        {"an empty name", "", ENOENT, 0, 0, {"\"\": No such file or directory"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.group != 0 && chown(port.c_str(), static_cast<uid_t>(-1), row.group) != 0) {
            std::printf("row skipped: giving the device another group needs root\n");
            continue;
        }
        if (row.mode != 0) {
            ASSERT_EQ(chmod(port.c_str(), row.mode), 0);
        }
        recordFailure(row.path, row.error);
        EXPECT_EQ(lastFailureNote(), row.note);
    }
    recordFailure("", Refusal::NONE);
    EXPECT_TRUE(lastFailureNote().empty()) << "no reason, nothing to tell";
}

// Exit statuses of the child that reads a group file of the test's own.
constexpr int CHILD_TOLD = 0;
constexpr int NO_NAMESPACE = 77;

// A mount namespace of the process's own, where nothing mounted reaches the
// system's tree: root's, else one in a user namespace of its own.
bool ownMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Group files whose every line but one is not the group "dialout" of
// "{GID}": a line that is not "name:password:gid:members" is passed over.
struct GroupFile {
    const char* name;
    const char* groups;
};
const GroupFile GROUP_FILES[] = {
    {"a line cut short after its name", "{GID}:x\ndialout:x:{GID}:\n"},
    {"a line without a colon", "{GID}\ndialout:x:{GID}:\n"},
    {"another gid that begins with it", "other:x:{GID}0:\ndialout:x:{GID}:\n"},
    {"the gid last on its line", "other:x:1{GID}:dialout\ndialout:x:{GID}"},
};

std::string withGid(std::string groups, gid_t gid) {
    const std::string number = std::to_string(gid);
    for (std::size_t at = groups.find("{GID}"); at != std::string::npos; at = groups.find("{GID}"))
        groups.replace(at, 5, number);
    return groups;
}

TEST(PosixPrompt, TheGroupNameComesFromItsLine) {
    const gid_t gid = 20;
    for (const GroupFile& file : GROUP_FILES) {
        SCOPED_TRACE(file.name);
        std::istringstream groups(withGid(file.groups, gid));
        EXPECT_EQ(groupNameIn(groups, gid), "dialout");
    }
    std::istringstream none("dialout:x:21:\n");
    EXPECT_EQ(groupNameIn(none, gid), "20") << "no line names it";
}

// In the child: /etc/group is `groups` ("{GID}" standing for the group of
// /dev/null as the child sees it), and /dev/null refused it for its
// permissions. Ends the child with the hint that names the group.
[[noreturn]] void tellGroupOfNull(const std::string& directory, const std::string& groups, int channel) {
    struct stat null {};
    if (!ownMountNamespace() || stat("/dev/null", &null) != 0) _exit(NO_NAMESPACE);
    const std::string fixture = directory + "/group";
    std::ofstream(fixture) << withGid(groups, null.st_gid);
    if (mount(fixture.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) _exit(NO_NAMESPACE);
    recordFailure("/dev/null", EACCES);
    const std::vector<std::string> note = lastFailureNote();
    const std::string hint = note.size() == 2 ? note[1] : "(no hint)";
    const bool written = write(channel, hint.data(), hint.size()) == static_cast<ssize_t>(hint.size());
    _exit(written ? CHILD_TOLD : 1);
}

// The hint's group name is read from /etc/group itself: each file stands in
// for it in a mount namespace of its own.
TEST(PosixPrompt, TheHintReadsTheSystemsGroupFile) {
    const std::string joinDialout =
        "to use /dev/null, join its group \"dialout\": sudo usermod -aG dialout $USER, then log in again";
    const std::string directory = kit::newDirectory("groups");
    for (const GroupFile& row : GROUP_FILES) {
        SCOPED_TRACE(row.name);
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(channel[0]);
            tellGroupOfNull(directory, row.groups, channel[1]);
        }
        close(channel[1]);
        std::string hint;
        char buffer[256];
        for (ssize_t got = 0; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
            hint.append(buffer, static_cast<std::size_t>(got));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == NO_NAMESPACE) {
            kit::removeDirectory(directory);
            GTEST_SKIP() << "no mount namespace of its own here";
        }
        EXPECT_EQ(WEXITSTATUS(status), CHILD_TOLD);
        EXPECT_EQ(hint, joinDialout);
    }
    kit::removeDirectory(directory);
}

TEST(PosixPrompt, LinesAndDeviceNames) {
    EXPECT_STREQ(deviceNameOf("COM7"), "/dev/ttyS6");
    EXPECT_STREQ(deviceNameOf("/dev/null"), "/dev/null");
    testing::internal::CaptureStderr();
    // The prefix and the line end come from noteLine itself, so callers pass neither.
    noteLine("ignored \"%s\": %s", "X", "why");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelikord: ignored \"X\": why\n");
}

}  // namespace
