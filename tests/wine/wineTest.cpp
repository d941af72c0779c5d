// What only the Windows program does, tested under Wine on an X display
// (Xvfb): its message boxes, the COM ports it lists, and ports above COM9.
// PELIKORD_BINARY is pelikord.exe; PELIKORD_BOX_READER the helper that prints
// a box's whole text; PELIKORD_SCREENSHOTS, if set, a directory that receives
// a picture of each box.
#include "devsim.h"
#include "kit/environment.h"
#include "kit/inDirectory.h"
#include "kit/launcher.h"
#include "kit/player.h"
#include "kit/port.h"
#include "kit/process.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kit::environmentOr;
using kit::launcher;
using kit::Launcher;
using kit::runProcess;
using kit::RunResult;
using kit::waitProcess;

// Runs the command through the shell and collects its standard output until end of file. The exit
// status is dropped, so a command that failed and one that printed nothing both give an empty
// string.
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
    // A steady clock keeps the limit right when the system time is changed. It is checked between
    // searches, so a slow search can run past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        // The name is a regular expression; ^ and $ keep "Error" from also matching a longer title
        // that contains it. The caption lands unescaped in both the pattern and the shell quotes,
        // so it must be plain words.
        const std::string ids = outputOf("xdotool search --name '^" + caption + "$' 2>/dev/null");
        // One id comes per line; the first is taken, so "123\n456\n" gives "123".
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
    // Checking both here is enough: a search that starts at npos finds nothing, so a missing trace
    // line leaves `open` at npos too.
    if (line == std::string::npos || open == std::string::npos) return {};
    const std::size_t end = trace.find('\n', open);
    // Skips the L and the opening quote and stops before the newline. For L"OK" with `open` 0 and
    // `end` 5 this takes 3 characters, OK and the closing quote, which is removed below.
    std::string quoted = trace.substr(open + 2, end == std::string::npos ? std::string::npos : end - open - 2);
    cut = quoted.size() >= 4 && quoted.compare(quoted.size() - 4, 4, "\"...") == 0;
    quoted.erase(quoted.size() - (cut ? 4 : 1));
    std::string text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // A backslash with nothing after it is kept as it is, which also keeps the read of the
        // next character within the string.
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            text += quoted[i];
            continue;
        }
        // Stepping over the escaped character keeps it from being read again: two backslashes and
        // an n become one backslash and an n, not a newline.
        const char escaped = quoted[++i];
        text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    }
    return text;
}

using InDirectory = kit::InDirectory<testing::Test>;

// One row of the table below: what to start and what must come of it. `name` becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct Box {
    std::string name;
    std::string arguments;
    std::string caption;
    std::string text;
    int exitCode;
    std::string screenshot;  // file name in PELIKORD_SCREENSHOTS, or empty
};

// Starts the program with the box's words in `directory`, finds the box by
// its caption, reads its whole text, closes it with Return and checks the
// exit status and Wine's msgbox trace.
void expectBox(const Box& box, const std::string& directory) {
    const Launcher& run = launcher();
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

// InDirectory already brings testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MessageBox : public InDirectory, public testing::WithParamInterface<Box> {};

TEST_P(MessageBox, ShowsItsTextUntilReturnIsPressed) {
    const Box& box = GetParam();
    SCOPED_TRACE("build " + launcher().build + ", box " + box.name + ", directory " + directory);
    expectBox(box, directory);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBox,
    testing::Values(Box{"BadParameter", "PORT=COM5 baud=100", "Error",
                        "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\"", 101, "windows-error-box.png"},
                    Box{"PortCannotBeOpened", "port=com9", "Error", "#102 - Greska pri otvaranju \"COM9\"", 102, ""},
                    // Opened as \\.\COM12, named as given.
                    Box{"PortAboveCom9CannotBeOpened", "port=com12", "Error", "#102 - Greska pri otvaranju \"COM12\"",
                        102, ""},
                    Box{"Help", "/?", "Help", helpText, 10, "windows-help-box.png"},
                    // The port named before them is never opened: COM9 has nothing behind it.
                    Box{"HelpAsPeopleAskForIt", "port=com9 --help", "Help", helpText, 0, ""},
                    Box{"Version", "port=com9 --version", "Version", versionText, 0, ""}),
    [](const testing::TestParamInfo<Box>& row) { return row.param.name; });

// The wine command of the tests, then `words`, through the shell; its exit
// status. A start that Wine's loader fails now and then is tried again.
int wineCommand(const std::string& words) {
    int status = -1;
    for (int tried = 0; tried < 3 && status != 0; ++tried)
        status = std::system((environmentOr("PELIKORD_WINE", "wine") + " " + words + " >/dev/null 2>&1").c_str());
    return status;
}

void restartWine() { EXPECT_EQ(std::system("wineserver -k >/dev/null 2>&1; wineserver -w"), 0); }

// The serial ports Windows says are there: each value of SERIALCOMM names
// the device of one COM port. One "COMn<TAB>device" line each, by number,
// the last without its line break; what the Ports box must show.
std::string serialCommLines() {
    const std::string listing = outputOf(environmentOr("PELIKORD_WINE", "wine") +
                                         " reg query 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' 2>/dev/null");
    const std::regex value(R"(^ +(\S+) +REG_SZ +COM(\d+)\r?$)");
    std::vector<std::pair<int, std::string>> ports;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, value))
            ports.emplace_back(std::stoi(match[2]), "COM" + match[2].str() + "\t" + match[1].str());
    }
    std::sort(ports.begin(), ports.end());
    std::string text;
    for (const auto& [number, port] : ports) text += (text.empty() ? "" : "\n") + port;
    return text;
}

// Ports that Wine's mount manager makes, as a driver would on Windows:
// QueryDosDeviceA knows only these, not a bare link in dosdevices. Their
// order as text (COM11 before COM4) is not their order as numbers.
const int LISTED_PORTS[] = {4, 11};
const char WINE_PORTS_KEY[] = "'HKLM\\Software\\Wine\\Ports'";

class ListedPorts : public InDirectory {
protected:
    // The mount manager reads its ports when the prefix's wineserver starts.
    static void SetUpTestSuite() {
        for (const int number : LISTED_PORTS) {
            devices.push_back(std::make_unique<devsim::PtyDevice>());
            EXPECT_EQ(wineCommand("reg add " + std::string(WINE_PORTS_KEY) + " /v COM" + std::to_string(number) +
                                  " /d " + devices.back()->path() + " /f"),
                      0);
        }
        restartWine();
        // Its services start with the session's first program, a moment later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!missingPort((serialComm = serialCommLines())).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    static void TearDownTestSuite() {
        for (const int number : LISTED_PORTS) {
            wineCommand("reg delete " + std::string(WINE_PORTS_KEY) + " /v COM" + std::to_string(number) + " /f");
            kit::unlinkComPort(number);
        }
        restartWine();
        devices.clear();
    }
    void SetUp() override {
        InDirectory::SetUp();
        ASSERT_EQ(missingPort(serialComm), "") << "the mount manager did not make it: " << serialComm;
    }
    // The first of LISTED_PORTS that `lines` lacks; empty when none.
    static std::string missingPort(const std::string& lines) {
        for (const int number : LISTED_PORTS) {
            const std::string port = "COM" + std::to_string(number);
            if (("\n" + lines).find("\n" + port + "\t") == std::string::npos) return port;
        }
        return {};
    }
    static std::vector<std::unique_ptr<devsim::PtyDevice>> devices;
    static std::string serialComm;  // as serialCommLines gives it
};

std::vector<std::unique_ptr<devsim::PtyDevice>> ListedPorts::devices;
std::string ListedPorts::serialComm;

// COM9, named before the word, is never opened: nothing is behind it.
TEST_F(ListedPorts, PortsBoxNamesEachComPortAndTheDeviceBehindIt) {
    SCOPED_TRACE("build " + launcher().build + ", directory " + directory);
    expectBox(Box{"Ports", "port=com9 --list", "Ports", serialComm, 0, ""}, directory);
}

TEST_F(ListedPorts, SilentListShowsNoBoxAndEndsWithZero) {
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", directory " + directory);
    setenv("WINEDEBUG", "trace+msgbox", 1);
    // A box would wait for Return, past the deadline.
    const RunResult result = runProcess(run.command("/s --list"), directory, 30);
    setenv("WINEDEBUG", "-all", 1);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err.find(":trace:msgbox:"), std::string::npos) << result.err;
}

struct HighPort {
    std::string name;
    std::string portWord;
    bool fileOfThatName;  // a file COM12 in the working folder
};

std::ostream& operator<<(std::ostream& out, const HighPort& row) { return out << row.name; }

class PortAboveCom9 : public InDirectory, public testing::WithParamInterface<HighPort> {};

// Windows takes COM1 to COM9 as devices anywhere, but a bare COM12 as a file
// in the working folder; the program opens every bare COMn as \\.\COMn.
TEST_P(PortAboveCom9, CapturesAndLeavesAFileOfThatNameAlone) {
    const HighPort& row = GetParam();
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", row " + row.name + ", directory " + directory);
    const std::string lookalike = directory + "/COM12";
    const std::string lookalikeText = "a file, not a port\r\n";
    if (row.fileOfThatName) std::ofstream(lookalike, std::ios::binary) << lookalikeText;
    devsim::PtyDevice device;
    ASSERT_EQ(kit::portFor(device.path(), true, 12), "COM12");

    devsim::Script script;
    script.replies.push_back({devsim::hexBytes("41540D0A"), devsim::hexBytes("4F4B0D0A")});
    kit::Player player(device, script);
    // Silent: a failure ends at once with its status instead of waiting in a box.
    const RunResult result =
        runProcess(run.command("/s " + row.portWord + " SEND=41540D0A END=4F4B0D0A RUNTIME=3000"), directory, 60);
    const devsim::Session& session = player.finish();
    kit::unlinkComPort(12);

    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_EQ(kit::fileText(directory + "/Pelikord.txt"), "OK\r\n");
    EXPECT_TRUE(session.portOpened);
    EXPECT_EQ(session.received, devsim::hexBytes("41540D0A")) << "what the device received";
    if (row.fileOfThatName) {
        EXPECT_EQ(kit::fileText(lookalike), lookalikeText) << "the file COM12";
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, PortAboveCom9,
                         testing::Values(HighPort{"BareName", "PORT=COM12", false},
                                         HighPort{"BareNameBesideAFileOfThatName", "port=com12", true},
                                         HighPort{"DeviceName", "PORT=\\\\.\\COM12", false},
                                         HighPort{"DeviceNameBesideAFileOfThatName", "PORT=\\\\.\\COM12", true}),
                         [](const testing::TestParamInfo<HighPort>& row) { return row.param.name; });

}  // namespace
