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

// What a loaded two-core machine may add to a capture's length, seen from the
// device, beyond its time limit and the settle delay; Wine adds its own pace.
constexpr double SLACK_MS = 400;
constexpr double WINE_SLACK_MS = 2500;
constexpr double SETTLE_MS = 50;

double endsBy(double limitMs) { return limitMs + SETTLE_MS + SLACK_MS; }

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
    double maxCaptureMs = 0;  // the same, from above: the limit, the settle delay and SLACK_MS
    bool portNeverOpened = false;
    bool noOutput = false;
    std::function<void(const std::string& directory)> prepare;
    std::function<void(const std::string& directory, const devsim::Session&)> check;
    bool portHeldByAnother = false;
    bool missingPort = false;
    // Needs the native build: /dev/full, or words that only POSIX passes on
    // unchanged (a Windows command line holds at most 32767 characters, and
    // Wine quotes a word with a tab in it and recodes bytes past 7F).
    bool nativeOnly = false;
    const char* wineDiffers = nullptr;  // why Wine, unlike Windows, cannot play it
    const char* emulatorDiffers = nullptr;  // why qemu-user, unlike the board, cannot play it
    std::size_t messageSize = 0;  // native build: when set, the size of everything it printed
    std::string closedStreams;    // standard streams the program starts without ("2", "012")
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

// The same path, lengthened with leading slashes to exactly 99 characters.
std::string paddedTo99(const std::string& path) { return std::string(99 - path.size(), '/') + path; }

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
        // A rate between the standard ones: Linux takes it through termios2.
        Scenario s{"RateBetweenTheStandardOnes", "PORT={PORT} BAUD=14400 SEND=41540D0A END=4F4B0D0A RUNTIME=3000",
                   replying("41540D0A", "4F4B0D0A"), 2, text("OK\r\n")};
        s.emulatorDiffers = "qemu-user does not pass TCSETS2 (a non-standard rate) on to the kernel";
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
    // Markers of different lengths, sharing bytes: the window starts empty
    // for the end marker, so the start marker's bytes never complete it.
    table.push_back({"StartAndEndMarkersShareBytes", "PORT={PORT} SEND=47 START=0D END=0D0A IDLETIME=2000",
                     streamingOnG(text("x\r\nline\r\ntail")), 2, text("\nline\r\n")});
    table.push_back({"EndMarkerShorterThanStartMarker", "PORT={PORT} SEND=47 START=0D0A END=3E IDLETIME=2000",
                     streamingOnG(text("noise\r\nab>cd")), 2, text("ab>")});
    // Only recorded bytes count: the skipped ones and the marker do not.
    table.push_back({"ByteLimitCountsAfterTheStartMarker", "PORT={PORT} SEND=47 START=5A MAXBYTES=3 IDLETIME=2000",
                     streamingOnG(text("xyZabcdef")), 3, text("abc")});
    table.push_back({"NegativeByteLimitStopsAfterOneByte", "PORT={PORT} SEND=47 MAXBYTES=-1 IDLETIME=2000",
                     streamingOnG(text("abc")), 3, text("a")});
    {
        // 20 bytes a second: every byte comes well within the idle time of
        // the one before, so only the end of the stream ends the capture,
        // also while the start marker (the 16th byte, 6C) is awaited.
        const Bytes stream = counting(30);
        devsim::Script script = streamingOnG(stream);
        script.streamRate = 20;
        Scenario s{"SlowStreamRestartsTheIdleTimer", "PORT={PORT} SEND=47 START=6C IDLETIME=300 RUNTIME=10000", script,
                   1, Bytes(stream.begin() + 16, stream.end())};
        table.push_back(s);
    }
    {
        Scenario s{"IdleTimeWithASilentDevice", "PORT={PORT}", {}, 1, Bytes{}};
        s.minCaptureMs = 500;  // the idle time
        s.maxCaptureMs = endsBy(500);
        table.push_back(s);
    }
    {
        // A device that keeps talking slowly: only the run time ends it.
        devsim::Script script = streamingOnG(text("tick "));
        script.repeatStream = true;
        script.streamRate = 100;
        Scenario s{"RunTimeWhileBytesKeepComing", "PORT={PORT} SEND=47 RUNTIME=600 IDLETIME=5000", script, 1,
                   std::nullopt};
        s.minCaptureMs = 600;
        s.maxCaptureMs = endsBy(600);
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
        s.maxCaptureMs = endsBy(0);
        table.push_back(s);
        Scenario idle{"NegativeIdleTimeEndsAtOnce", "PORT={PORT} RUNTIME=5000 IDLETIME=-1", {}, 1, Bytes{}};
        idle.maxCaptureMs = endsBy(0);
        table.push_back(idle);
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
        s.wineDiffers = "Wine lets a second program open a serial device that is in use";
        s.message = "#102 - Greska pri otvaranju \"{PORT}\"\n";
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
        s.wineDiffers = "Wine reads nothing, not a failure, from a pseudo-terminal whose other side closed";
        s.message = "#104 - Greska pri kominikaciji\n";
        s.check = [](const std::string& directory, const devsim::Session& session) {
            EXPECT_TRUE(session.deviceVanished);
            const auto file = fileContents(directory + "/Pelikord.txt");
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(hexOf(*file), hexOf(session.sent)) << "every byte the device sent before it vanished";
        };
        table.push_back(s);
    }
    {
        // The disk is full: the first recorded byte fails, and the run ends
        // there, long before its time limits.
        Scenario s{"DiskFull", "PORT={PORT} SEND=47 START=0D0A FILE=/dev/full IDLETIME=5000 RUNTIME=5000",
                   streamingOnG(text("noise\r\nX")), 108, std::nullopt};
        s.nativeOnly = true;
        s.message = "#108 - Greska pri pisanju u datoteku\n";
        s.messageSize = s.message.size();
        s.check = [](const std::string&, const devsim::Session& session) {
            EXPECT_LT(session.closedAtUs - session.openedAtUs, 3000000) << "ended by a time limit, not the write";
        };
        table.push_back(s);
    }
    {
        Scenario s{"DiskFullSilent", "/s PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000",
                   streamingOnG(text("X")), 108, std::nullopt};
        s.nativeOnly = true;
        s.noOutput = true;
        table.push_back(s);
    }
    {
        // Bytes before the start marker are not recorded, so nothing is written.
        Scenario s{"DiskFullButNothingRecorded", "PORT={PORT} SEND=47 START=5A5A FILE=/dev/full IDLETIME=1000",
                   streamingOnG(text("noise")), 1, std::nullopt};
        s.nativeOnly = true;
        s.noOutput = true;
        table.push_back(s);
    }
    {
        Scenario s{"FileStandsWhereAFolderShouldBe", "PORT={PORT} SEND=47 FILE=block/x.bin",
                   streamingOnG(text("abc")), 108, text("in the way"), "block"};
        s.prepare = [](const std::string& directory) { writeFile(directory + "/block", "in the way"); };
        s.portNeverOpened = true;
        s.message = "#108 - Greska pri pisanju u datoteku\n";
        table.push_back(s);
    }
    {
        Scenario s{"FileNameIsAFolder", "/s PORT={PORT} SEND=47 FILE=folder", streamingOnG(text("abc")), 108,
                   std::nullopt};
        s.prepare = [](const std::string& directory) { mkdir((directory + "/folder").c_str(), 0755); };
        s.portNeverOpened = true;
        s.noOutput = true;
        table.push_back(s);
    }
    {
        Scenario s{"EmptyFileName", "PORT={PORT} SEND=47 FILE=", streamingOnG(text("abc")), 108, std::nullopt};
        s.portNeverOpened = true;
        s.message = "#108 - Greska pri pisanju u datoteku\n";
        table.push_back(s);
    }
    {
        // Lone = signs match no keyword; =SEND=48 does not begin with SEND.
        Scenario s{"LoneEqualSigns", "= == PORT={PORT} = SEND=47 =SEND=48 IDLETIME=1000 =", streamingOnG(text("abc")),
                   1, text("abc")};
        s.deviceReceived = text("G");
        table.push_back(s);
    }
    {
        Scenario s{"EmptyPortName", "PORT={PORT} PORT=", {}, 102, Bytes{}};
        s.message = "#102 - Greska pri otvaranju \"\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        // A tab is part of the word: the rest becomes the port name.
        Scenario s{"TabInsideAWord", "PORT={PORT}\tBAUD=100", {}, 102, Bytes{}};
        s.message = "#102 - Greska pri otvaranju \"{PORT}\tBAUD=100\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        Scenario s{"TabBeforeANumber", "PORT={PORT} SEND=47 BAUD=\t2400 IDLETIME=\t1000", streamingOnG(text("abc")), 1,
                   text("abc")};
        table.push_back(s);
    }
    {
        Scenario s{"TabInHexDigits", "PORT={PORT} SEND=47\t48", {}, 101, std::nullopt};
        s.message = "#101 - Pogresan parametar u komandnoj liniji: \"SEND=47\t48\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        // Saturated like a 32-bit atol: wrapped, MAXBYTES would be 2 and the
        // file would hold "ab".
        Scenario s{"NumbersPast32Bits", "PORT={PORT} SEND=47 RUNTIME=99999999999 IDLETIME=1000 MAXBYTES=4294967298",
                   streamingOnG(text("abc")), 1, text("abc")};
        table.push_back(s);
    }
    {
        // Wrapped, it would be 0 and refused.
        Scenario s{"NegativePast32Bits", "PORT={PORT} SEND=47 IDLETIME=-4294967296", {}, 1, Bytes{}};
        table.push_back(s);
    }
    {
        Scenario s{"BaudPast32Bits", "PORT={PORT} BAUD=4294976896", {}, 101, std::nullopt};
        s.message = "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=4294976896\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        // 200 hexadecimal digits fill a marker exactly.
        const Bytes start = counting(100);
        Bytes end(100, 0x5A);
        Bytes stream = text("noise");
        stream.insert(stream.end(), start.begin(), start.end());
        Bytes expected = text("data");
        expected.insert(expected.end(), end.begin(), end.end());
        stream.insert(stream.end(), expected.begin(), expected.end());
        stream.push_back('!');
        Scenario s{"MarkersOf200HexDigits",
                   "PORT={PORT} SEND=47 START=" + hexOf(start) + " END=" + hexOf(end) + " IDLETIME=2000",
                   streamingOnG(stream), 2, expected};
        table.push_back(s);
    }
    {
        const std::string word = "END=" + std::string(201, 'a');
        Scenario s{"HexOf201Digits", "PORT={PORT} " + word, {}, 101, std::nullopt};
        s.message = "#101 - Pogresan parametar u komandnoj liniji: \"" + upperCased(word) + "\"\n";
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        // Every byte value from 01 to FF inside words (20 splits them).
        std::string everyByte;
        for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
        Scenario s{"EveryByteValueInWords", "PORT={PORT} SEND=47 IDLETIME=1000 Z=" + everyByte,
                   streamingOnG(text("abc")), 1, text("abc")};
        table.push_back(s);
        std::string hexWord = "END=00";
        for (int b = 1; b < 256; ++b)
            if (b != ' ') hexWord += static_cast<char>(b);
        Scenario bad{"EveryByteValueInAHexWord", "PORT={PORT} " + hexWord, {}, 101, std::nullopt};
        bad.message = "#101 - Pogresan parametar u komandnoj liniji: \"" + upperCased(hexWord) + "\"\n";
        bad.portNeverOpened = true;
        table.push_back(bad);
    }
    {
        // 100 000 characters of words that are ignored, then the real ones.
        std::string ignored;
        while (ignored.size() < 100000) ignored += "NOEQUALS /X -Q =1 X=1 ";
        Scenario s{"HundredThousandCharacters", ignored + "PORT={PORT} SEND=47 IDLETIME=1000",
                   streamingOnG(text("abc")), 1, text("abc")};
        table.push_back(s);
        Scenario bad{"BadWordAfterHundredThousandCharacters", "PORT={PORT} " + ignored + "BAUD=100", {}, 101,
                     std::nullopt};
        bad.message = "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\"\n";
        bad.portNeverOpened = true;
        table.push_back(bad);
        Scenario one{"OneWordOfHundredThousandCharacters",
                     "PORT={PORT} SEND=47 IDLETIME=1000 Z=" + std::string(100000, 'y'), streamingOnG(text("abc")), 1,
                     text("abc")};
        table.push_back(one);
    }
    {
        // A message never outgrows its 2000-byte buffer: the word is cut.
        const std::string word = "BAUD=" + std::string(4995, '9');
        const std::string opening = "#101 - Pogresan parametar u komandnoj liniji: \"";
        Scenario s{"BadWordOf5000Characters", "PORT={PORT} " + word, {}, 101, std::nullopt};
        s.message = opening + word.substr(0, 1999 - opening.size() - 1) + "\"\n";
        s.messageSize = 2000;
        s.portNeverOpened = true;
        table.push_back(s);
    }
    {
        // Names keep 99 characters: padded with slashes to exactly that, the
        // device's path still opens, and one character more or less would not.
        Scenario s{"PortNameOf5000Characters", "PORT={PORT99}" + std::string(4901, 'q') + " SEND=47 IDLETIME=1000",
                   streamingOnG(text("abc")), 1, text("abc")};
        s.nativeOnly = true;
        table.push_back(s);
        const std::string fileName = "cap" + std::string(4997, 'x');
        Scenario file{"FileNameOf5000Characters", "PORT={PORT} SEND=47 IDLETIME=1000 FILE=" + fileName,
                      streamingOnG(text("abc")), 1, text("abc"), upperCased(fileName.substr(0, 99))};
        table.push_back(file);
    }
    {
        // A device that never stops sending, in bursts at full speed: the run
        // time ends the capture at the first pause, and the file holds what
        // the device sent up to it.
        devsim::Script script;
        script.stream = counting(251);
        script.streamTrigger = {'G'};
        script.streamDelayMs = 0;
        script.repeatStream = true;
        script.burstBytes = 2000;
        script.burstPauseMs = 20;
        Scenario s{"DeviceNeverStopsSending", "PORT={PORT} SEND=47 RUNTIME=500 IDLETIME=5000", script, 1,
                   std::nullopt};
        s.minCaptureMs = 500;  // the run time
        s.maxCaptureMs = endsBy(500);  // ended at the first pause after it
        s.check = [](const std::string& directory, const devsim::Session& session) {
            const auto file = fileContents(directory + "/Pelikord.txt");
            ASSERT_TRUE(file.has_value());
            EXPECT_GE(file->size(), 4000u);
            ASSERT_LE(file->size(), session.sent.size());
            EXPECT_TRUE(std::equal(file->begin(), file->end(), session.sent.begin())) << "the file is what was sent";
            // Only what the device sent after that pause may be missing.
            EXPECT_LE(session.sent.size() - file->size(), 2u * 2000u);
        };
        table.push_back(s);
    }
    {
        // Started without standard error, the program would get descriptor 2
        // for its file, and the message would land in the capture.
        devsim::Script script = streamingOnG(text("ABC"));
        script.closeAfterMs = 100;
        Scenario s{"StandardErrorClosedDeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000", script, 104, text("ABC")};
        s.closedStreams = "2";
        s.nativeOnly = true;
        table.push_back(s);
        Scenario missing{"StandardErrorClosedPortMissing", "PORT={PORT}", {}, 102, Bytes{}};
        missing.missingPort = true;
        missing.closedStreams = "2";
        missing.nativeOnly = true;
        table.push_back(missing);
    }
    {
        Scenario s{"AllStandardStreamsClosed", "PORT={PORT} SEND=47 IDLETIME=300", streamingOnG(text("XYZ")), 1,
                   text("XYZ")};
        s.deviceReceived = text("G");
        s.closedStreams = "012";
        s.nativeOnly = true;
        table.push_back(s);
    }
    {
        // Without standard output and error, the file would take descriptor 1
        // and the port 2: the message would go down the line.
        Scenario s{"OutputAndErrorClosedMessageStaysOffTheLine", "PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000",
                   streamingOnG(text("X")), 108, std::nullopt};
        s.deviceReceived = text("G");
        s.closedStreams = "12";
        s.nativeOnly = true;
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
    if (scenario.nativeOnly && run.underWine) GTEST_SKIP() << "needs a Linux device";
    if (scenario.wineDiffers != nullptr && run.underWine) GTEST_SKIP() << scenario.wineDiffers;
    if (scenario.emulatorDiffers != nullptr && !run.emulator.empty()) GTEST_SKIP() << scenario.emulatorDiffers;
    if (scenario.prepare) scenario.prepare(directory);

    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = scenario.missingPort ? run.missingPort() : run.portFor(device.path());
    const std::string arguments = replaced(replaced(scenario.arguments, "{PORT99}", paddedTo99(port)), "{PORT}", port);
    const std::string unpassable = run.cannotPass(arguments);
    if (!unpassable.empty()) GTEST_SKIP() << unpassable;

    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    devsim::Session session;
    std::thread player([&] {
        session = device.play(scenario.script, stop);
        played = true;
    });

    int holder = -1;
    if (scenario.portHeldByAnother) {
        holder = devsim::startProgram(run.command("/s PORT=" + port + " RUNTIME=4000 IDLETIME=4000 FILE=holder.bin"), directory);
        for (int i = 0; i < 1000 && !played; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (access((directory + "/HOLDER.BIN").c_str(), F_OK) == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(run.underWine ? 1500 : 300));
    }

    const RunResult result = runProcess(run.command(arguments), directory, 60, scenario.closedStreams);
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
    const double captureMs = static_cast<double>(session.closedAtUs - session.openedAtUs) / 1000.0;
    if (scenario.minCaptureMs > 0 && session.closedAtUs != 0) {
        EXPECT_GE(captureMs, scenario.minCaptureMs);
    }
    if (scenario.maxCaptureMs > 0) {
        EXPECT_NE(session.closedAtUs, 0) << "the device never saw the port closed";
        EXPECT_LE(captureMs, scenario.maxCaptureMs + (run.underWine ? WINE_SLACK_MS : 0));
    }
    // The first byte goes out only once more than the settle delay has
    // passed: the program's start is a bound below that the device can see.
    if (session.firstReceivedUs != 0) {
        EXPECT_GT(static_cast<double>(session.firstReceivedUs - result.startedAtUs) / 1000.0, SETTLE_MS)
            << "the first byte came before the settle delay was over";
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
    if (!run.underWine && scenario.messageSize != 0) {
        EXPECT_EQ((result.out + result.err).size(), scenario.messageSize);
    }
    if (scenario.check) scenario.check(directory, session);
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& row) { return row.param.name; });

// A virtual port whose device side stays open, used again and again: each
// capture must find the port free, however the one before it left it.
TEST(EndToEndPortReuse, ThreeCapturesInARowOnOnePort) {
    const Launcher& run = launcher();
    char pattern[] = "/tmp/pelikord-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = run.portFor(device.path());
    for (int capture = 1; capture <= 3; ++capture) {
        SCOPED_TRACE("capture " + std::to_string(capture) + ", directory " + directory);
        std::atomic<bool> stop{false};
        std::thread player([&] { device.play({}, stop); });
        const RunResult result = runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
        stop = true;
        player.join();
        EXPECT_EQ(result.exitCode, 1) << "stderr: " << result.err;
    }
    if (!testing::Test::HasFailure()) std::system(("rm -rf " + directory).c_str());
}

}  // namespace
