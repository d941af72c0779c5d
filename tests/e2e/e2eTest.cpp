// The real program against a pseudo-terminal that plays the device. One table
// of scenarios, run for whichever build the launcher names.
#include "devsim.h"
#include "launcher.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using devsim::Bytes;

const Launcher& launcher() {
    static const Launcher instance = Launcher::fromEnvironment();
    return instance;
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

Bytes allByteValues() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    for (int i = 255; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string hexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

devsim::Script replying(const std::string& when, const std::string& answer) {
    devsim::Script script;
    script.replies.push_back({devsim::hexBytes(when), devsim::hexBytes(answer)});
    return script;
}

// The device streams `stream` once it has received the trigger "G".
devsim::Script streamingOnG(Bytes stream) {
    devsim::Script script;
    script.stream = std::move(stream);
    script.streamTrigger = {'G'};
    script.streamDelayMs = 0;
    return script;
}

struct Scenario {
    std::string name;
    std::string arguments;  // {PORT} stands for the device's port name
    devsim::Script script;
    int exitCode;
    std::optional<Bytes> file;  // expected content of the output file
    std::string fileName = "Pelikord.txt";
    std::optional<Bytes> deviceReceived;
    std::string message;  // native build: what it prints (stderr for errors, stdout for help)
    double minCaptureMs = 0;  // seen from the device: port opened to port closed
    bool portNeverOpened = false;
    bool noOutput = false;
    std::function<void(const std::string& directory)> prepare;
    std::function<void(const std::string& directory, const devsim::Session&)> check;
    bool portHeldByAnother = false;
    bool missingPort = false;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::optional<Bytes> fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string upperCased(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

void writeFile(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string helpText() {
    return "Upotreba:\nPelikord [PORT=xxx] [Baud=xxx] [Data=x] [Parity=x] [Stop=x] [RTS=xx] [DTR=xx]\n";
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> table;
    {
        Scenario s{"AtOk", "PORT={PORT} BAUD=2400 SEND=41540D0A END=4F4B0D0A RUNTIME=3000",
                   replying("41540D0A", "4F4B0D0A"), 2, text("OK\r\n")};
        s.deviceReceived = text("AT\r\n");
        table.push_back(s);
    }
    {
        // Everything up to and including the start marker is dropped; the
        // end marker is looked for only after it and ends the file.
        Scenario s{"StartAndEndMarkers", "PORT={PORT} SEND=47 START=0D0A END=0D0A IDLETIME=2000",
                   streamingOnG(text("noise\r\ndata 1\r\nafter")), 2, text("data 1\r\n")};
        table.push_back(s);
    }
    table.push_back({"StartMarkerSkipsToIt", "PORT={PORT} SEND=47 START=0D0A IDLETIME=300",
                     streamingOnG({0x41, 0x0D, 0x0A, 0x42, 0x43}), 1, Bytes{0x42, 0x43}});
    table.push_back({"EndMarkerIsTheLastByte", "PORT={PORT} SEND=47 END=4F4B0D0A IDLETIME=2000",
                     streamingOnG({0x41, 0x4F, 0x4B, 0x0D, 0x0A, 0x58}), 2, Bytes{0x41, 0x4F, 0x4B, 0x0D, 0x0A}});
    table.push_back({"StartMarkerNeverComes", "PORT={PORT} SEND=47 START=5A5A IDLETIME=300",
                     streamingOnG(text("no marker here")), 1, Bytes{}});
    table.push_back({"ByteLimit", "PORT={PORT} SEND=47 MAXBYTES=6 IDLETIME=2000", streamingOnG(counting(50)), 3,
                     Bytes(counting(6))});
    table.push_back({"ByteLimitBeatsEndMarker", "PORT={PORT} SEND=47 MAXBYTES=3 END=4142 IDLETIME=2000",
                     streamingOnG(text("xAB..")), 3, text("xAB")});
    {
        Scenario s{"IdleTimeWithASilentDevice", "PORT={PORT}", {}, 1, Bytes{}};
        s.minCaptureMs = 550;  // settle delay and idle time
        table.push_back(s);
    }
    {
        // A device that keeps talking slowly: only the run time ends it.
        devsim::Script script = streamingOnG(text("tick "));
        script.repeatStream = true;
        script.streamRate = 100;
        Scenario s{"RunTimeWhileBytesKeepComing", "PORT={PORT} SEND=47 RUNTIME=400 IDLETIME=5000", script, 1,
                   std::nullopt};
        s.minCaptureMs = 450;
        s.check = [](const std::string& directory, const devsim::Session& session) {
            const auto file = fileContents(directory + "/Pelikord.txt");
            ASSERT_TRUE(file.has_value());
            EXPECT_GT(file->size(), 10u);
            ASSERT_LE(file->size(), session.sent.size());
            EXPECT_TRUE(std::equal(file->begin(), file->end(), session.sent.begin())) << "the file is what was sent";
        };
        table.push_back(s);
    }
    {
        Scenario s{"NegativeRunTimeEndsAtOnce", "PORT={PORT} RUNTIME=-1 IDLETIME=5000", {}, 1, Bytes{}};
        table.push_back(s);
    }
    table.push_back({"AllByteValuesUnchanged", "PORT={PORT} SEND=47 IDLETIME=500", streamingOnG(allByteValues()), 1,
                     allByteValues()});
    {
        Bytes sent45 = counting(45);
        Scenario s{"AtMost40BytesSent", "PORT={PORT} SEND=" + hexOf(sent45) + " IDLETIME=300", {}, 1, Bytes{}};
        s.deviceReceived = Bytes(sent45.begin(), sent45.begin() + 40);
        table.push_back(s);
    }
    {
        Scenario s{"NothingSentWithoutSend", "PORT={PORT} IDLETIME=200", {}, 1, Bytes{}};
        s.deviceReceived = Bytes{};
        table.push_back(s);
    }
    {
        Scenario s{"PortCannotBeOpened", "PORT={PORT}", {}, 102, Bytes{}};
        s.missingPort = true;
        s.prepare = [](const std::string& directory) { writeFile(directory + "/Pelikord.txt", "old"); };
        s.message = "#102 - Greska pri otvaranju \"{PORT}\"\n";
        table.push_back(s);
    }
    {
        Scenario s{"PortHeldByAnotherProcess", "PORT={PORT}", {}, 102, std::nullopt};
        s.portHeldByAnother = true;
        table.push_back(s);
    }
    {
        Scenario s{"BadParameterLeavesTheFileAlone", "PORT={PORT} baud=100", {}, 101, text("old")};
        s.prepare = [](const std::string& directory) { writeFile(directory + "/Pelikord.txt", "old"); };
        s.message = "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        Scenario s{"Help", "PORT={PORT} -?", {}, 10, std::nullopt};
        s.message = helpText();
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        Scenario s{"SilentBadParameter", "/s PORT={PORT} BAUD=100", {}, 101, std::nullopt};
        s.noOutput = true;
        table.push_back(s);
    }
    {
        Scenario s{"SilentMissingPort", "-S PORT={PORT}", {}, 102, Bytes{}};
        s.missingPort = true;
        s.noOutput = true;
        table.push_back(s);
    }
    {
        // An existing file whose name differs only in case is reused.
        Scenario s{"FileNameIsUpperCased", "PORT={PORT} SEND=47 FILE=capture.bin IDLETIME=300",
                   streamingOnG(text("abc")), 1, text("abc"), "capture.bin"};
        s.prepare = [](const std::string& directory) { writeFile(directory + "/capture.bin", "old content"); };
        table.push_back(s);
    }
    {
        Scenario s{"NewFileKeepsTheUpperCasedName", "PORT={PORT} SEND=47 FILE=new.bin IDLETIME=300",
                   streamingOnG(text("xyz")), 1, text("xyz"), "NEW.BIN"};
        table.push_back(s);
    }
    {
        // Mended: a file that cannot be created ends the run at once.
        Scenario s{"FileCannotBeCreated", "PORT={PORT} SEND=47 FILE=nodir/x.bin", streamingOnG(text("abc")), 108,
                   std::nullopt};
        s.portNeverOpened = true;
        s.message = "#108 - Greska pri pisanju u datoteku\n";
        table.push_back(s);
    }
    {
        // The device vanishes mid-capture: every byte that came before is kept.
        devsim::Script script = streamingOnG(counting(3000));
        script.closeAfterMs = 300;
        Scenario s{"DeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000 RUNTIME=20000", script, 104, counting(3000)};
        s.message = "#104 - Greska pri kominikaciji\n";
        table.push_back(s);
    }
    return table;
}

class EndToEnd : public testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelikord-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override {
        if (!HasFailure()) std::system(("rm -rf " + directory).c_str());
    }
    std::string directory;
};

TEST_P(EndToEnd, Scenario) {
    const Scenario& scenario = GetParam();
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", scenario " + scenario.name + ", directory " + directory);
    if (scenario.prepare) scenario.prepare(directory);

    devsim::PtyDevice device;
    const std::string port = scenario.missingPort ? run.missingPort() : run.portFor(device.path());
    const std::string arguments = replaced(scenario.arguments, "{PORT}", port);

    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    devsim::Session session;
    std::thread player([&] {
        session = device.play(scenario.script, stop);
        played = true;
    });

    int holder = -1;
    if (scenario.portHeldByAnother) {
        holder = startProcess(run.command("/s PORT=" + port + " RUNTIME=4000 IDLETIME=4000 FILE=holder.bin"), directory);
        for (int i = 0; i < 1000 && !session.portOpened && !played; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (access((directory + "/HOLDER.BIN").c_str(), F_OK) == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(run.underWine ? 1500 : 300));
    }

    const RunResult result = runProcess(run.command(arguments), directory, 60);
    // The device's side ends when the program closes the port; a port that
    // was never opened is given up after a short grace.
    for (int i = 0; i < (run.underWine ? 200 : 30) && !played; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    player.join();
    if (holder != -1) waitProcess(holder, 30);

    EXPECT_EQ(result.exitCode, scenario.exitCode) << "stderr: " << result.err << "\nstdout: " << result.out;
    if (scenario.file) {
        const auto file = fileContents(directory + "/" + scenario.fileName);
        ASSERT_TRUE(file.has_value()) << scenario.fileName << " is missing";
        EXPECT_EQ(hexOf(*file), hexOf(*scenario.file));
    }
    if (scenario.deviceReceived) {
        EXPECT_EQ(hexOf(session.received), hexOf(*scenario.deviceReceived));
    }
    if (scenario.portNeverOpened) {
        EXPECT_FALSE(session.portOpened) << "the port must not have been opened";
    }
    if (scenario.minCaptureMs > 0 && session.closedAtUs != 0) {
        EXPECT_GE(static_cast<double>(session.closedAtUs - session.openedAtUs) / 1000.0, scenario.minCaptureMs);
    }
    // Under Wine the messages are boxes, tested on their own.
    if (!run.underWine && !scenario.message.empty()) {
        const std::string expected = replaced(scenario.message, "{PORT}", upperCased(port));
        const std::string& shown = scenario.exitCode == 10 ? result.out : result.err;
        EXPECT_EQ(shown.substr(0, expected.size()), expected);
    }
    if (!run.underWine && scenario.noOutput) {
        EXPECT_EQ(result.out + result.err, "");
    }
    if (scenario.check) scenario.check(directory, session);
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& row) { return row.param.name; });

}  // namespace
