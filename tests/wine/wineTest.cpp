// What only the Windows program does, tested under Wine on an X display
// (Xvfb): its message boxes, and device names above COM9.
// PELIKORD_BINARY is pelikord.exe; PELIKORD_BOX_READER the helper that prints
// a box's whole text; PELIKORD_SCREENSHOTS, if set, a directory that receives
// a picture of each box.
#include "devsim.h"
#include "kit/environment.h"
#include "kit/inDirectory.h"
#include "kit/launcher.h"
#include "kit/port.h"
#include "kit/process.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

namespace {

using kit::environmentOr;
using kit::launcher;
using kit::Launcher;
using kit::runProcess;
using kit::RunResult;
using kit::waitProcess;

std::string outputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
        pclose(pipe);
    }
    return output;
}

// The X window whose title is exactly `caption`; empty when none shows up.
// Generous: the first window of a fresh Wine prefix takes long to appear on a
// busy machine.
std::string waitForWindow(const std::string& caption) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string ids = outputOf("xdotool search --name '^" + caption + "$' 2>/dev/null");
        if (!ids.empty()) return ids.substr(0, ids.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// The text of Wine's msgbox trace line, unescaped. Wine cuts long texts
// short and then ends the line with "...; `cut` tells whether it did.
std::string tracedText(const std::string& trace, bool& cut) {
    const std::size_t line = trace.find(":trace:msgbox:");
    const std::size_t open = trace.find("L\"", line);
    if (line == std::string::npos || open == std::string::npos) return {};
    const std::size_t end = trace.find('\n', open);
    std::string quoted = trace.substr(open + 2, end == std::string::npos ? std::string::npos : end - open - 2);
    cut = quoted.size() >= 4 && quoted.compare(quoted.size() - 4, 4, "\"...") == 0;
    quoted.erase(quoted.size() - (cut ? 4 : 1));
    std::string text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            text += quoted[i];
            continue;
        }
        const char escaped = quoted[++i];
        text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    }
    return text;
}

using InDirectory = kit::InDirectory<testing::Test>;

struct Box {
    std::string name;
    std::string arguments;
    std::string caption;
    std::string text;
    int exitCode;
    std::string screenshot;  // file name in PELIKORD_SCREENSHOTS, or empty
};

class MessageBox : public InDirectory, public testing::WithParamInterface<Box> {};

TEST_P(MessageBox, ShowsItsTextUntilReturnIsPressed) {
    const Box& box = GetParam();
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", box " + box.name + ", directory " + directory);

    setenv("WINEDEBUG", "trace+msgbox", 1);
    const int program = kit::startProgram(run.command(box.arguments), directory);
    const std::string window = waitForWindow(box.caption);
    setenv("WINEDEBUG", "-all", 1);
    if (window.empty()) {
        waitProcess(program, 1);
        FAIL() << "no window titled \"" << box.caption << "\" appeared";
    }

    // Its own directory: the program is still writing to this one's .stderr.
    const std::string readerDirectory = directory + "/reader";
    mkdir(readerDirectory.c_str(), 0755);
    const RunResult reader =
        runProcess({run.command("")[0], environmentOr("PELIKORD_BOX_READER"), box.caption}, readerDirectory, 60);
    EXPECT_EQ(reader.exitCode, 0) << reader.err;
    EXPECT_EQ(reader.out, box.text) << "the box's whole text";
    const std::string screenshots = environmentOr("PELIKORD_SCREENSHOTS");
    if (!screenshots.empty() && !box.screenshot.empty()) {
        const std::string picture = screenshots + "/" + box.screenshot;
        EXPECT_EQ(std::system(("import -window " + window + " '" + picture + "'").c_str()), 0) << picture;
    }

    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Return").c_str()), 0);
    EXPECT_EQ(waitProcess(program, 30), box.exitCode) << "the box closes on Return and the program ends";

    bool cut = false;
    const std::string traced = tracedText(kit::fileText(directory + "/.stderr"), cut);
    ASSERT_FALSE(traced.empty()) << "no msgbox trace: " << kit::fileText(directory + "/.stderr");
    if (cut) {
        EXPECT_EQ(box.text.substr(0, traced.size()), traced) << "the traced beginning of the text";
    } else {
        EXPECT_EQ(traced, box.text) << "the traced text";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBox,
    testing::Values(Box{"BadParameter", "PORT=COM5 baud=100", "Error",
                        "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\"", 101, "windows-error-box.png"},
                    Box{"PortCannotBeOpened", "port=com9", "Error", "#102 - Greska pri otvaranju \"COM9\"", 102, ""},
                    Box{"Help", "/?", "Help", helpText, 10, "windows-help-box.png"},
                    // The port named before them is never opened: COM9 has nothing behind it.
                    Box{"HelpAsPeopleAskForIt", "port=com9 --help", "Help", helpText, 10, ""},
                    Box{"Version", "port=com9 --version", "Version", versionText, 10, ""}),
    [](const testing::TestParamInfo<Box>& row) { return row.param.name; });

// Windows opens ports above COM9 only by their device name, \\.\COM10.
TEST_F(InDirectory, PortAboveCom9ByItsDeviceName) {
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", directory " + directory);
    devsim::PtyDevice device;
    const std::string port = kit::portFor(device.path(), true, 10);

    devsim::Script script;
    script.replies.push_back({devsim::hexBytes("41540D0A"), devsim::hexBytes("4F4B0D0A")});
    std::atomic<bool> stop{false};
    devsim::Session session;
    std::thread player([&] { session = device.play(script, stop); });
    const RunResult result =
        runProcess(run.command("PORT=\\\\.\\" + port + " SEND=41540D0A END=4F4B0D0A RUNTIME=3000"), directory, 60);
    stop = true;
    player.join();
    kit::unlinkComPort(10);

    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(kit::fileText(directory + "/Pelikord.txt"), "OK\r\n");
    EXPECT_TRUE(session.portOpened);
}

}  // namespace
