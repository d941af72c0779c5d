// The real program against a pseudo-terminal that plays the device. One table
// of scenarios, run for whichever build the launcher names.
#include "app/runSequence.h"
#include "commit.h"
#include "devsim.h"
#include "kit/directory.h"
#include "kit/hex.h"
#include "kit/inDirectory.h"
#include "kit/launcher.h"
#include "kit/process.h"
#include "records/outcomes.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using devsim::Bytes;
using kit::hexOf;
using kit::launcher;
using kit::Launcher;
using kit::RunResult;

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

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The devices the rows play.
devsim::Script replying(const std::string& when, const std::string& answer) {
    devsim::Script script;
    script.replies.push_back({devsim::hexBytes(when), devsim::hexBytes(answer)});
    return script;
}

// Streams `stream` once it has received the trigger "G", at `rate` bytes a
// second (0: as fast as the line takes them).
devsim::Script streamingOnG(Bytes stream, long rate = 0) {
    devsim::Script script;
    script.stream = std::move(stream);
    script.streamTrigger = {'G'};
    script.streamDelayMs = 0;
    script.streamRate = rate;
    return script;
}

devsim::Script forever(devsim::Script script) {
    script.repeatStream = true;
    return script;
}

devsim::Script inBursts(devsim::Script script, int bytes, int pauseMs) {
    script.burstBytes = bytes;
    script.burstPauseMs = pauseMs;
    return script;
}

devsim::Script vanishingAfter(int ms, devsim::Script script) {
    script.closeAfterMs = ms;
    return script;
}

// What a loaded two-core machine may add to a capture's length, seen from the
// device, beyond its time limit and the settle delay; Wine adds its own pace.
constexpr double SLACK_MS = 400;
constexpr double WINE_SLACK_MS = 2500;

double endsBy(double limitMs) { return limitMs + SETTLE_DELAY_MS + SLACK_MS; }

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

using Check = std::function<void(const std::string& directory, const devsim::Session&)>;

// One scenario: the columns every row has, then the rarer expectations,
// set through the modifiers.
struct Row {
    std::string name;
    // {PORT} stands for the device's port name, {PORT259} for it padded to 259
    // characters, {LINK} for a /dev/serial/by-id link to it (see linkName)
    std::string words;
    devsim::Script device;
    int status;
    std::optional<Bytes> file;  // the output file's content; nullopt: not looked at
    std::optional<Bytes> line;  // what the device received; nullopt: not looked at

    struct Rare {
        std::string fileName = "Pelikord.txt";
        // Native build: what it prints (stderr for errors, stdout for help);
        // {PORT} is the port upper-cased, {DEVICE} as given, {MISSING} the
        // missing port as tried.
        std::string message;
        std::size_t messageSize = 0;  // native build: when set, the size of everything it printed
        bool silent = false;          // prints nothing at all
        bool neverOpens = false;      // the port is never opened
        double minCaptureMs = 0;      // program started to port closed, seen from the device
        double maxCaptureMs = 0;
        bool leavesCoreIdle = false;  // its CPU time is under a fifth of its length: it sleeps while it waits
        std::string closedStreams;    // standard streams the program starts without ("2", "012")
        bool missingPort = false;
        bool portHeldByAnother = false;
        bool portForbidden = false;  // the device is root's and its group's, not the program user's
        // Needs the native build: /dev/full, a POSIX path, closed standard
        // streams. Words only POSIX passes on unchanged are the launcher's call.
        const char* nativeOnly = nullptr;
        const char* wineDiffers = nullptr;      // why Wine, unlike Windows, cannot play it
        const char* emulatorDiffers = nullptr;  // why qemu-user, unlike the board, cannot play it
        std::function<void(const std::string& directory)> prepare;
        Check check;
    } also;

    Row& fileNamed(std::string path) {
        also.fileName = std::move(path);
        return *this;
    }
    Row& message(std::string text) {
        also.message = std::move(text);
        return *this;
    }
    Row& messageSize(std::size_t size) {
        also.messageSize = size;
        return *this;
    }
    Row& silent() {
        also.silent = true;
        return *this;
    }
    Row& neverOpens() {
        also.neverOpens = true;
        return *this;
    }
    Row& capturesFor(double minMs, double maxMs) {
        also.minCaptureMs = minMs;
        also.maxCaptureMs = maxMs;
        return *this;
    }
    Row& leavesTheCoreIdle() {
        also.leavesCoreIdle = true;
        return *this;
    }
    Row& closed(std::string streams) {
        also.closedStreams = std::move(streams);
        return *this;
    }
    Row& missingPort() {
        also.missingPort = true;
        return *this;
    }
    Row& portHeldByAnother() {
        also.portHeldByAnother = true;
        return *this;
    }
    Row& portForbidden() {
        also.portForbidden = true;
        return *this;
    }
    Row& nativeOnly(const char* why) {
        also.nativeOnly = why;
        return *this;
    }
    Row& wineDiffers(const char* why) {
        also.wineDiffers = why;
        return *this;
    }
    Row& emulatorDiffers(const char* why) {
        also.emulatorDiffers = why;
        return *this;
    }
    Row& existing(const std::string& path, const std::string& content) {
        also.prepare = [=](const std::string& directory) { writeFile(directory + "/" + path, content); };
        return *this;
    }
    Row& existingFolder(const std::string& folder) {
        also.prepare = [=](const std::string& directory) { mkdir((directory + "/" + folder).c_str(), 0755); };
        return *this;
    }
    Row& check(Check c) {
        also.check = std::move(c);
        return *this;
    }
};

// Failures name the row, not its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The same path, lengthened with leading slashes to exactly 259 characters.
std::string paddedTo259(const std::string& path) { return std::string(259 - path.size(), '/') + path; }

// Where {LINK} points from the run's directory: 116 characters, like the
// stable name Linux gives a CP2102N adapter.
const std::string linkName =
    "dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
    "2c0e7c8a5b3fe81190a5c1f3b6d9d2a0-if00-port00";

std::string upperCased(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::string helpText() {
    return "Upotreba:\nPelikord [PORT=xxx] [Baud=xxx] [Data=x] [Parity=x] [Stop=x] [RTS=xx] [DTR=xx]\n";
}

std::string badParameter(const std::string& word) {
    return "#101 - Pogresan parametar u komandnoj liniji: \"" + word + "\"\n";
}
const std::string CANNOT_OPEN_PORT = "#102 - Greska pri otvaranju \"{PORT}\"\n";
const std::string CANNOT_WRITE_FILE = "#108 - Greska pri pisanju u datoteku\n";
const std::string VERSION = "pelikord " PELIKORD_VERSION PELIKORD_COMMIT "\n";
const std::string BAUD_RANGE = "pelikord: BAUD must be 150 to 115200\n";
const std::string NO_SUCH_KEYWORD = "\": no such keyword (pelikord --help lists them)\n";
const char* const DEV_FULL = "writes to Linux's /dev/full";
const char* const CLOSED_STREAMS = "starts the program with standard streams closed";

// The file is what the device sent up to some point, at least `atLeast`
// bytes of it and, when `missingAtMost` is set, all but that many at most.
Check fileIsWhatWasSent(std::size_t atLeast, std::optional<std::size_t> missingAtMost = std::nullopt) {
    return [=](const std::string& directory, const devsim::Session& session) {
        const auto file = kit::fileBytes(directory + "/Pelikord.txt");
        ASSERT_TRUE(file.has_value());
        EXPECT_GE(file->size(), atLeast);
        ASSERT_LE(file->size(), session.sent.size());
        EXPECT_TRUE(std::equal(file->begin(), file->end(), session.sent.begin())) << "the file is what was sent";
        if (missingAtMost) {
            EXPECT_LE(session.sent.size() - file->size(), *missingAtMost);
        }
    };
}

std::vector<Row> scenarios() {
    // The rows' larger inputs.
    const Bytes sent45 = counting(45);
    // 200 hexadecimal digits fill a marker exactly.
    const Bytes start200 = counting(100), end200(100, 0x5A);
    const Bytes between200 = concat({text("data"), end200});
    const std::string hex201 = "END=" + std::string(201, 'a');
    // Every byte value from 01 to FF inside words (20 splits them).
    std::string everyByte, everyByteHex = "END=00";
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    for (int b = 1; b < 256; ++b)
        if (b != ' ') everyByteHex += static_cast<char>(b);
    // 100 000 characters of words that are ignored.
    std::string ignored;
    while (ignored.size() < 100000) ignored += "NOEQUALS /X -Q =1 X=1 ";
    const std::string baud5000 = "BAUD=" + std::string(4995, '9');
    const std::string name5000 = "cap" + std::string(4997, 'x');
    const std::string name300 = "cap" + std::string(297, 'x');
    const Bytes slow = counting(30);

    return {
        Row{"AtOk", "PORT={PORT} BAUD=2400 SEND=41540D0A END=4F4B0D0A RUNTIME=3000", replying("41540D0A", "4F4B0D0A"),
            2, text("OK\r\n"), text("AT\r\n")},
        // A rate between the standard ones: Linux takes it through termios2.
        Row{"RateBetweenTheStandardOnes", "PORT={PORT} BAUD=14400 SEND=41540D0A END=4F4B0D0A RUNTIME=3000",
            replying("41540D0A", "4F4B0D0A"), 2, text("OK\r\n")}
            .emulatorDiffers("qemu-user does not pass TCSETS2 (a non-standard rate) on to the kernel"),

        // Markers and limits. Everything up to and including the start
        // marker is dropped; the end marker is looked for only after it.
        Row{"StartAndEndMarkers", "PORT={PORT} SEND=47 START=0D0A END=0D0A IDLETIME=2000",
            streamingOnG(text("noise\r\ndata 1\r\nafter")), 2, text("data 1\r\n")},
        Row{"StartMarkerSkipsToIt", "PORT={PORT} SEND=47 START=0D0A IDLETIME=300",
            streamingOnG({0x41, 0x0D, 0x0A, 0x42, 0x43}), 1, Bytes{0x42, 0x43}},
        Row{"EndMarkerIsTheLastByte", "PORT={PORT} SEND=47 END=4F4B0D0A IDLETIME=2000",
            streamingOnG({0x41, 0x4F, 0x4B, 0x0D, 0x0A, 0x58}), 2, Bytes{0x41, 0x4F, 0x4B, 0x0D, 0x0A}},
        Row{"StartMarkerNeverComes", "PORT={PORT} SEND=47 START=5A5A IDLETIME=300",
            streamingOnG(text("no marker here")), 1, Bytes{}},
        Row{"ByteLimit", "PORT={PORT} SEND=47 MAXBYTES=6 IDLETIME=2000", streamingOnG(counting(50)), 3, counting(6)},
        Row{"ByteLimitBeatsEndMarker", "PORT={PORT} SEND=47 MAXBYTES=3 END=4142 IDLETIME=2000",
            streamingOnG(text("xAB..")), 3, text("xAB")},
        // Markers of different lengths, sharing bytes: the window starts empty
        // for the end marker, so the start marker's bytes never complete it.
        Row{"StartAndEndMarkersShareBytes", "PORT={PORT} SEND=47 START=0D END=0D0A IDLETIME=2000",
            streamingOnG(text("x\r\nline\r\ntail")), 2, text("\nline\r\n")},
        Row{"EndMarkerShorterThanStartMarker", "PORT={PORT} SEND=47 START=0D0A END=3E IDLETIME=2000",
            streamingOnG(text("noise\r\nab>cd")), 2, text("ab>")},
        // Only recorded bytes count: the skipped ones and the marker do not.
        Row{"ByteLimitCountsAfterTheStartMarker", "PORT={PORT} SEND=47 START=5A MAXBYTES=3 IDLETIME=2000",
            streamingOnG(text("xyZabcdef")), 3, text("abc")},
        Row{"NegativeByteLimitStopsAfterOneByte", "PORT={PORT} SEND=47 MAXBYTES=-1 IDLETIME=2000",
            streamingOnG(text("abc")), 3, text("a")},
        // 20 bytes a second: every byte comes well within the idle time of
        // the one before, so only the end of the stream ends the capture,
        // also while the start marker (the 16th byte, 6C) is awaited.
        Row{"SlowStreamRestartsTheIdleTimer", "PORT={PORT} SEND=47 START=6C IDLETIME=300 RUNTIME=10000",
            streamingOnG(slow, 20), 1, Bytes(slow.begin() + 16, slow.end())},
        Row{"MarkersOf200HexDigits",
            "PORT={PORT} SEND=47 START=" + hexOf(start200) + " END=" + hexOf(end200) + " IDLETIME=2000",
            streamingOnG(concat({text("noise"), start200, between200, text("!")})), 2, between200},

        // Time limits, seen from the device.
        Row{"IdleTimeWithASilentDevice", "PORT={PORT}", {}, 1, Bytes{}}.capturesFor(500, endsBy(500)),
        // A device that keeps talking slowly: only the run time ends it.
        Row{"RunTimeWhileBytesKeepComing", "PORT={PORT} SEND=47 RUNTIME=600 IDLETIME=5000",
            forever(streamingOnG(text("tick "), 100)), 1}
            .capturesFor(600, endsBy(600))
            .check(fileIsWhatWasSent(11)),
        Row{"NegativeRunTimeEndsAtOnce", "PORT={PORT} RUNTIME=-1 IDLETIME=5000", {}, 1, Bytes{}}.capturesFor(0,
                                                                                                             endsBy(0)),
        Row{"NegativeIdleTimeEndsAtOnce", "PORT={PORT} RUNTIME=5000 IDLETIME=-1", {}, 1, Bytes{}}.capturesFor(
            0, endsBy(0)),
        // Waiting costs no core: between ticks the program sleeps, for a byte
        // or for the next tick, whether the line is silent or paced at 115200
        // baud. Polling would keep a core busy for the whole second.
        Row{"SilentCaptureLeavesTheCoreIdle", "PORT={PORT} RUNTIME=1000 IDLETIME=5000", {}, 1, Bytes{}}
            .capturesFor(1000, endsBy(1000))
            .leavesTheCoreIdle(),
        Row{"PacedCaptureLeavesTheCoreIdle", "PORT={PORT} SEND=47 RUNTIME=1000 IDLETIME=5000",
            forever(streamingOnG(counting(251), 11520)), 1}
            .capturesFor(1000, endsBy(1000))
            .leavesTheCoreIdle()
            .check(fileIsWhatWasSent(5000)),
        // A device that never stops sending, in bursts at full speed: the run
        // time ends the capture at the first pause, and the file holds what
        // the device sent up to it; only what came after that pause may be missing.
        Row{"DeviceNeverStopsSending", "PORT={PORT} SEND=47 RUNTIME=500 IDLETIME=5000",
            inBursts(forever(streamingOnG(counting(251))), 2000, 20), 1}
            .capturesFor(500, endsBy(500))
            .check(fileIsWhatWasSent(4000, 2 * 2000)),

        // What goes down the line and what comes back.
        Row{"AllByteValuesUnchanged", "PORT={PORT} SEND=47 IDLETIME=500", streamingOnG(allByteValues()), 1,
            allByteValues()},
        Row{"AtMost40BytesSent",
            "PORT={PORT} SEND=" + hexOf(sent45) + " IDLETIME=300",
            {},
            1,
            Bytes{},
            Bytes(sent45.begin(), sent45.begin() + 40)},
        Row{"NothingSentWithoutSend", "PORT={PORT} IDLETIME=200", {}, 1, Bytes{}, Bytes{}},

        // The port.
        Row{"PortCannotBeOpened", "PORT={PORT}", {}, 102, Bytes{}}
            .missingPort()
            .existing("Pelikord.txt", "old")
            .message(CANNOT_OPEN_PORT + "pelikord: {MISSING}: No such file or directory\n"),
        // The holder is named: the other capture, by its process id.
        Row{"PortHeldByAnotherProcess", "PORT={PORT}", {}, 102}
            .portHeldByAnother()
            .message(CANNOT_OPEN_PORT + "pelikord: {DEVICE}: in use by ")
            .wineDiffers("Wine lets a second program open a serial device that is in use"),
        Row{"EmptyPortName", "PORT={PORT} PORT=", {}, 102, Bytes{}}.neverOpens().message(
            "#102 - Greska pri otvaranju \"\"\n"),
        // The device vanishes mid-capture: every byte that came before is kept.
        Row{"DeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000 RUNTIME=20000",
            vanishingAfter(300, streamingOnG(counting(3000))), 104, counting(3000)}
            .message("#104 - Greska pri kominikaciji\npelikord: {DEVICE}: the device hung up (unplugged?)\n")
            .wineDiffers("Wine reads nothing, not a failure, from a pseudo-terminal whose other side closed")
            .check([](const std::string& directory, const devsim::Session& session) {
                EXPECT_TRUE(session.deviceVanished);
                const auto file = kit::fileBytes(directory + "/Pelikord.txt");
                ASSERT_TRUE(file.has_value());
                EXPECT_EQ(hexOf(*file), hexOf(session.sent)) << "every byte the device sent before it vanished";
            }),

        // Messages and silence.
        Row{"BadParameterLeavesTheFileAlone", "PORT={PORT} baud=100", {}, 101, text("old")}
            .existing("Pelikord.txt", "old")
            .neverOpens()
            .message(badParameter("BAUD=100")),
        Row{"Help", "PORT={PORT} -?", {}, 10}.neverOpens().message(helpText()),
        // What people type at a prompt: none opens the port, and each ends
        // with 0, as a step of a script under set -e expects.
        Row{"HelpAsPeopleAskForIt", "PORT={PORT} --help", {}, 0}.neverOpens().message(helpText()),
        Row{"HelpAsAWord", "help PORT={PORT}", {}, 0}.neverOpens().message(helpText()),
        Row{"Version", "PORT={PORT} --version", {}, 0}.neverOpens().message(VERSION),
        Row{"VersionShort", "-v PORT={PORT}", {}, 0}.neverOpens().message(VERSION),
        Row{"SilentVersion", "/s PORT={PORT} /v", {}, 0}.neverOpens().silent(),
        // The ports there are, found without opening any, nor the file.
        Row{"ListOfPorts", "PORT={PORT} --list", {}, 0, text("old")}.existing("Pelikord.txt", "old").neverOpens(),
        Row{"SilentListOfPorts", "/s /l PORT={PORT}", {}, 0}.neverOpens().silent(),
        // A refusal says why; a value lowered or cut says so, and /s keeps
        // both quiet.
        Row{"TextWhereHexWasMeant", "PORT={PORT} SEND=AT", {}, 101}.neverOpens().message(
            badParameter("SEND=AT") + "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"),
        Row{"RateAboveTheRange", "PORT={PORT} BAUD=230400", {}, 101}.neverOpens().message(badParameter("BAUD=230400") +
                                                                                          BAUD_RANGE),
        Row{"ZeroRunTime", "PORT={PORT} RUNTIME=0", {}, 101}.neverOpens().message(badParameter("RUNTIME=0") +
                                                                                  "pelikord: RUNTIME must not be 0\n"),
        Row{"SilentRefusal", "/s PORT={PORT} SEND=AT", {}, 101}.neverOpens().silent(),
        Row{"LoweredValuesAreNoted",
            "PORT={PORT} SEND=" + hexOf(counting(50)) + " RUNTIME=600000 MAXBYTES=200000000 IDLETIME=300",
            {},
            1,
            Bytes{},
            counting(40)}
            .message("pelikord: lowered \"RUNTIME=600000\" to 100000, the most it takes\n"
                     "pelikord: lowered \"MAXBYTES=200000000\" to 100000000, the most it takes\n"
                     "pelikord: only the first 40 of the 50 bytes of SEND are sent\n"),
        Row{"LoweredValuesSilently",
            "PORT={PORT} SEND=" + hexOf(counting(50)) + " RUNTIME=600000 IDLETIME=300 /s",
            {},
            1,
            Bytes{},
            counting(40)}
            .silent(),
        // Misspelt words are named, and the run goes on as before.
        Row{"IgnoredWordsAreNamed", "PORT={PORT} PROT=/dev/ttyUSB0 SEND=47 IDLE=3000 IDLETIME=300",
            streamingOnG(text("abc")), 1, text("abc")}
            .message("pelikord: ignored \"PROT=/DEV/TTYUSB0" + NO_SUCH_KEYWORD + "pelikord: ignored \"IDLE=3000" +
                     NO_SUCH_KEYWORD),
        Row{"PortIsNoTerminal", "PORT=/dev/null", {}, 105, Bytes{}}
            .nativeOnly("opens Linux's /dev/null")
            .message("#105 - Greska pri kominikaciji\npelikord: /dev/null: not a serial port (not a terminal)\n"),
        Row{"SilentBadParameter", "/s PORT={PORT} BAUD=100", {}, 101}.silent(),
        Row{"SilentMissingPort", "-S PORT={PORT}", {}, 102, Bytes{}}.missingPort().silent(),

        // The output file.
        // An existing file whose name differs only in case is reused.
        Row{"FileNameIsUpperCased", "PORT={PORT} SEND=47 FILE=capture.bin IDLETIME=300", streamingOnG(text("abc")), 1,
            text("abc")}
            .fileNamed("capture.bin")
            .existing("capture.bin", "old content"),
        Row{"NewFileKeepsTheUpperCasedName", "PORT={PORT} SEND=47 FILE=new.bin IDLETIME=300", streamingOnG(text("xyz")),
            1, text("xyz")}
            .fileNamed("NEW.BIN"),
        // Mended: a file that cannot be created ends the run at once.
        Row{"FileCannotBeCreated", "PORT={PORT} SEND=47 FILE=nodir/x.bin", streamingOnG(text("abc")), 108}
            .neverOpens()
            .message(CANNOT_WRITE_FILE + "pelikord: NODIR/X.BIN: No such file or directory\n"),
        // The disk is full: the first recorded byte fails, and the run ends
        // there, long before its time limits.
        Row{"DiskFull", "PORT={PORT} SEND=47 START=0D0A FILE=/dev/full IDLETIME=5000 RUNTIME=5000",
            streamingOnG(text("noise\r\nX")), 108}
            .nativeOnly(DEV_FULL)
            .message(CANNOT_WRITE_FILE + "pelikord: /dev/full: No space left on device\n")
            .messageSize(CANNOT_WRITE_FILE.size() + 45)
            .check([](const std::string&, const devsim::Session& session) {
                EXPECT_LT(session.closedAtUs - session.openedAtUs, 3000000) << "ended by a time limit, not the write";
            }),
        Row{"DiskFullSilent", "/s PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000", streamingOnG(text("X")), 108}
            .nativeOnly(DEV_FULL)
            .silent(),
        // Bytes before the start marker are not recorded, so nothing is written.
        Row{"DiskFullButNothingRecorded", "PORT={PORT} SEND=47 START=5A5A FILE=/dev/full IDLETIME=1000",
            streamingOnG(text("noise")), 1}
            .nativeOnly(DEV_FULL)
            .silent(),
        Row{"FileStandsWhereAFolderShouldBe", "PORT={PORT} SEND=47 FILE=block/x.bin", streamingOnG(text("abc")), 108,
            text("in the way")}
            .fileNamed("block")
            .existing("block", "in the way")
            .neverOpens()
            .message(CANNOT_WRITE_FILE),
        Row{"FileNameIsAFolder", "/s PORT={PORT} SEND=47 FILE=folder", streamingOnG(text("abc")), 108}
            .existingFolder("folder")
            .neverOpens()
            .silent(),
        Row{"EmptyFileName", "PORT={PORT} SEND=47 FILE=", streamingOnG(text("abc")), 108}.neverOpens().message(
            CANNOT_WRITE_FILE),

        // Words as the parser takes them.
        // Lone = signs match no keyword; =SEND=48 does not begin with SEND.
        Row{"LoneEqualSigns", "= == PORT={PORT} = SEND=47 =SEND=48 IDLETIME=1000 =", streamingOnG(text("abc")), 1,
            text("abc"), text("G")},
        // A tab is part of the word: the rest becomes the port name.
        Row{"TabInsideAWord", "PORT={PORT}\tBAUD=100", {}, 102, Bytes{}}.neverOpens().message(
            "#102 - Greska pri otvaranju \"{PORT}\tBAUD=100\"\n"),
        Row{"TabBeforeANumber", "PORT={PORT} SEND=47 BAUD=\t2400 IDLETIME=\t1000", streamingOnG(text("abc")), 1,
            text("abc")},
        Row{"TabInHexDigits", "PORT={PORT} SEND=47\t48", {}, 101}.neverOpens().message(badParameter("SEND=47\t48")),
        // Saturated like a 32-bit atol: wrapped, MAXBYTES would be 2 and the
        // file would hold "ab".
        Row{"NumbersPast32Bits", "PORT={PORT} SEND=47 RUNTIME=99999999999 IDLETIME=1000 MAXBYTES=4294967298",
            streamingOnG(text("abc")), 1, text("abc")},
        // Wrapped, it would be 0 and refused.
        Row{"NegativePast32Bits", "PORT={PORT} SEND=47 IDLETIME=-4294967296", {}, 1, Bytes{}},
        Row{"BaudPast32Bits", "PORT={PORT} BAUD=4294976896", {}, 101}.neverOpens().message(
            badParameter("BAUD=4294976896")),
        Row{"HexOf201Digits", "PORT={PORT} " + hex201, {}, 101}.neverOpens().message(badParameter(upperCased(hex201))),
        Row{"EveryByteValueInWords", "PORT={PORT} SEND=47 IDLETIME=1000 Z=" + everyByte, streamingOnG(text("abc")), 1,
            text("abc")},
        Row{"EveryByteValueInAHexWord", "PORT={PORT} " + everyByteHex, {}, 101}.neverOpens().message(
            badParameter(upperCased(everyByteHex))),
        Row{"HundredThousandCharacters", ignored + "PORT={PORT} SEND=47 IDLETIME=1000", streamingOnG(text("abc")), 1,
            text("abc")},
        Row{"BadWordAfterHundredThousandCharacters", "PORT={PORT} " + ignored + "BAUD=100", {}, 101}
            .neverOpens()
            .message(badParameter("BAUD=100")),
        Row{"OneWordOfHundredThousandCharacters", "PORT={PORT} SEND=47 IDLETIME=1000 Z=" + std::string(100000, 'y'),
            streamingOnG(text("abc")), 1, text("abc")},
        // A message never outgrows its 2000-byte buffer: the word is cut. The
        // reason follows it.
        Row{"BadWordOf5000Characters", "PORT={PORT} " + baud5000, {}, 101}
            .neverOpens()
            .message(badParameter(baud5000.substr(0, 2000 - badParameter("").size())) + BAUD_RANGE)
            .messageSize(2000 + BAUD_RANGE.size()),
        // Names of up to 259 characters open; a longer one is refused rather
        // than cut to the name of another port or file.
        Row{"PortNameOf259Characters", "PORT={PORT259} SEND=47 IDLETIME=1000", streamingOnG(text("abc")), 1,
            text("abc")}
            .nativeOnly("pads the device's POSIX path with slashes"),
        Row{"PortThroughAByIdLink", "PORT={LINK} SEND=47 IDLETIME=1000", streamingOnG(text("abc")), 1, text("abc")}
            .nativeOnly("links to the device as Linux's /dev/serial/by-id does"),
        Row{"PortNameOf5000Characters", "PORT={PORT259}" + std::string(4741, 'q') + " SEND=47 IDLETIME=1000",
            streamingOnG(text("abc")), 101}
            .neverOpens()
            .nativeOnly("pads the device's POSIX path with slashes"),
        Row{"FileNameOf300Characters", "PORT={PORT} SEND=47 FILE=" + name300, streamingOnG(text("abc")), 101}
            .neverOpens()
            .message(badParameter("FILE=" + upperCased(name300))),
        Row{"FileNameOf5000Characters", "PORT={PORT} SEND=47 IDLETIME=1000 FILE=" + name5000, streamingOnG(text("abc")),
            101}
            .neverOpens(),
        // An ordinary user outside the port's group is told which group it is.
        Row{"PortNotAllowed", "PORT={PORT}", {}, 102, Bytes{}}
            .portForbidden()
            .nativeOnly("runs the program as an ordinary user")
            .message(CANNOT_OPEN_PORT +
                     "pelikord: {DEVICE}: Permission denied\npelikord: to use {DEVICE}, join its group "
                     "\"dialout\": sudo usermod -aG dialout $USER, then log in again\n"),

        // Standard streams closed at the start.
        // Without standard error, the program would get descriptor 2 for its
        // file, and the message would land in the capture.
        Row{"StandardErrorClosedDeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000",
            vanishingAfter(100, streamingOnG(text("ABC"))), 104, text("ABC")}
            .closed("2")
            .nativeOnly(CLOSED_STREAMS),
        Row{"StandardErrorClosedPortMissing", "PORT={PORT}", {}, 102, Bytes{}}.missingPort().closed("2").nativeOnly(
            CLOSED_STREAMS),
        Row{"AllStandardStreamsClosed", "PORT={PORT} SEND=47 IDLETIME=300", streamingOnG(text("XYZ")), 1, text("XYZ"),
            text("G")}
            .closed("012")
            .nativeOnly(CLOSED_STREAMS),
        // Without standard output and error, the file would take descriptor 1
        // and the port 2: the message would go down the line.
        Row{"OutputAndErrorClosedMessageStaysOffTheLine", "PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000",
            streamingOnG(text("X")), 108, std::nullopt, text("G")}
            .closed("12")
            .nativeOnly(CLOSED_STREAMS),
    };
}

// The device as a distribution hands it out: root's, read and written by its
// group (dialout), which the program's ordinary user is not in.
// Returns why it cannot, or nothing.
std::string forbidToProgramUser(const std::string& devicePath, const Launcher& run) {
    if (run.programUid == -1) return "needs root, to run the program as another user than the device's";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) return "this system has no group dialout";
    if (chown(devicePath.c_str(), 0, dialout->gr_gid) != 0 || chmod(devicePath.c_str(), 0660) != 0)
        return "cannot hand the device to root and dialout";
    return {};
}

// The device's side ends once it has seen the port closed; waits for that
// up to `graceMs`.
void awaitPlayed(const std::atomic<bool>& played, int graceMs) {
    for (int waited = 0; waited < graceMs && !played; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void linkTo(const std::string& devicePath, const std::string& link) {
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(devicePath, link);
}

class EndToEnd : public kit::InDirectory<testing::TestWithParam<Row>> {};

TEST_P(EndToEnd, Scenario) {
    const Row& row = GetParam();
    const Row::Rare& also = row.also;
    const Launcher& run = launcher();
    SCOPED_TRACE("build " + run.build + ", scenario " + row.name + ", directory " + directory);
    if (also.nativeOnly != nullptr && run.underWine) GTEST_SKIP() << "needs a Linux device: it " << also.nativeOnly;
    if (also.wineDiffers != nullptr && run.underWine) GTEST_SKIP() << also.wineDiffers;
    if (also.emulatorDiffers != nullptr && !run.emulator.empty()) GTEST_SKIP() << also.emulatorDiffers;
    if (also.leavesCoreIdle && run.underWine)
        GTEST_SKIP() << "the Windows program polls: its sleeps would move in steps of the system clock (15.6 ms)";
    if (also.leavesCoreIdle && !run.emulator.empty())
        GTEST_SKIP() << "under qemu-user the CPU time is mostly the emulator's own";
    if (also.prepare) also.prepare(directory);

    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string unforbidden = also.portForbidden ? forbidToProgramUser(device.path(), run) : "";
    if (!unforbidden.empty()) GTEST_SKIP() << unforbidden;
    if (row.words.find("{LINK}") != std::string::npos) linkTo(device.path(), directory + "/" + linkName);
    const std::string port = also.missingPort ? run.missingPort() : run.portFor(device.path());
    const std::string arguments =
        replaced(replaced(replaced(row.words, "{PORT259}", paddedTo259(port)), "{LINK}", linkName), "{PORT}", port);
    const std::string unpassable = run.cannotPass(arguments);
    if (!unpassable.empty()) GTEST_SKIP() << unpassable;

    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    devsim::Session session;
    std::thread player([&] {
        session = device.play(row.device, stop);
        played = true;
    });

    int holder = -1;
    if (also.portHeldByAnother) {
        holder = kit::startProgram(run.command("/s PORT=" + port + " RUNTIME=4000 IDLETIME=4000 FILE=holder.bin"),
                                   directory);
        for (int i = 0; i < 1000 && !played; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (access((directory + "/HOLDER.BIN").c_str(), F_OK) == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(run.underWine ? 1500 : 300));
    }

    const RunResult result = kit::runProcess(run.command(arguments), directory, 60, also.closedStreams);
    // The device's side ends when the program closes the port; a port that
    // was never opened is given up after a short grace.
    awaitPlayed(played, run.underWine ? 2000 : 300);
    stop = true;
    player.join();
    if (holder != -1) kit::waitProcess(holder, 30);

    EXPECT_EQ(result.exitCode, row.status) << "stderr: " << result.err << "\nstdout: " << result.out;
    if (row.file) {
        const auto file = kit::fileBytes(directory + "/" + also.fileName);
        ASSERT_TRUE(file.has_value()) << also.fileName << " is missing";
        EXPECT_EQ(hexOf(*file), hexOf(*row.file));
    }
    if (row.line) {
        EXPECT_EQ(hexOf(session.received), hexOf(*row.line));
    }
    if (also.neverOpens) {
        EXPECT_FALSE(session.portOpened) << "the port must not have been opened";
    }
    // The device notices the opening a little late, so its span is a bound
    // from above; from below, the program's start is the sure bound.
    const double captureMs = static_cast<double>(session.closedAtUs - session.openedAtUs) / 1000.0;
    if (also.minCaptureMs > 0 && session.closedAtUs != 0) {
        EXPECT_GE(static_cast<double>(session.closedAtUs - result.startedAtUs) / 1000.0, also.minCaptureMs);
    }
    if (also.maxCaptureMs > 0) {
        EXPECT_NE(session.closedAtUs, 0) << "the device never saw the port closed";
        EXPECT_LE(captureMs, also.maxCaptureMs + (run.underWine ? WINE_SLACK_MS : 0));
    }
    // The first byte goes out only once more than the settle delay has
    // passed: the program's start is a bound below that the device can see.
    if (session.firstReceivedUs != 0) {
        EXPECT_GT(static_cast<double>(session.firstReceivedUs - result.startedAtUs) / 1000.0, SETTLE_DELAY_MS)
            << "the first byte came before the settle delay was over";
    }
    // Under Wine the messages are boxes, tested on their own.
    if (!run.underWine && !also.message.empty()) {
        // The missing port's name is tried as the parser left it, upper-cased.
        const std::string missing = "/dev/" + upperCased(port.substr(5));
        const std::string expected = replaced(
            replaced(replaced(also.message, "{PORT}", upperCased(port)), "{DEVICE}", port), "{MISSING}", missing);
        const bool answer = row.status == CODE_HELP || row.status == CODE_ANSWERED;
        const std::string& shown = answer ? result.out : result.err;
        EXPECT_EQ(shown.substr(0, expected.size()), expected);
    }
    if (!run.underWine && also.silent) {
        EXPECT_EQ(result.out + result.err, "");
    }
    if (!run.underWine && holder != -1) {
        EXPECT_NE(result.err.find("(pid " + std::to_string(holder) + ")"), std::string::npos) << "the holder is named";
    }
    if (!run.underWine && also.messageSize != 0) {
        EXPECT_EQ((result.out + result.err).size(), also.messageSize);
    }
    if (also.leavesCoreIdle) {
        EXPECT_LT(result.cpuSeconds, result.seconds / 5) << "CPU time against the run's length, in seconds";
    }
    if (also.check) also.check(directory, session);
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEnd, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Row>& entry) { return entry.param.name; });

// SIGINT (Ctrl-C), SIGTERM (timeout, a service manager) and SIGHUP (a closed
// session) mid-capture: the capture ends at once with every byte that came
// in the file, the process ends by the signal, and the port is free for the
// next capture. (A pseudo-terminal has no modem lines: the after-capture
// levels are read from a real UART in the hardware tests.)
class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, CaptureEndsCleanly) {
    const int signal = GetParam();
    const Launcher& run = launcher();
    if (run.underWine) GTEST_SKIP() << "Windows has no signals";
    const std::string directory = kit::newDirectory("e2e");
    SCOPED_TRACE("signal " + std::to_string(signal) + ", directory " + directory);
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = run.portFor(device.path());
    const Bytes stream = counting(3000);

    std::atomic<bool> stop{false};
    std::atomic<bool> played{false};
    devsim::Session session;
    std::thread player([&] {
        session = device.play(streamingOnG(stream), stop);
        played = true;
    });
    const int pid = kit::startProgram(run.command("PORT=" + port + " SEND=47 RUNTIME=60000 IDLETIME=60000"), directory);
    // Signalled once the whole stream is in the file: then it must be all there.
    const std::string file = directory + "/Pelikord.txt";
    for (int i = 0; i < 2000 && kit::fileBytes(file).value_or(Bytes{}).size() < stream.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::int64_t signalledUs = devsim::monotonicMicros();
    kill(pid, signal);
    const kit::ProcessEnd end = kit::awaitProcess(pid, 30);
    awaitPlayed(played, 3000);
    stop = true;
    player.join();

    EXPECT_EQ(end.signal, signal) << "ended by the same signal; status " << end.status << ", stderr "
                                  << kit::fileText(directory + "/.stderr");
    EXPECT_EQ(hexOf(kit::fileBytes(file).value_or(Bytes{})), hexOf(stream));
    EXPECT_NE(session.closedAtUs, 0) << "the port was closed";
    EXPECT_LT(end.endedUs - signalledUs, 2000000) << "the capture ended at the signal, not at a time limit";

    stop = false;
    std::thread again([&] { device.play({}, stop); });
    const RunResult next = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
    stop = true;
    again.join();
    EXPECT_EQ(next.exitCode, 1) << "the next capture finds the port free; stderr: " << next.err;
    if (!HasFailure()) kit::removeDirectory(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP), [](const testing::TestParamInfo<int>& entry) {
        return std::string(entry.param == SIGINT ? "SIGINT" : entry.param == SIGTERM ? "SIGTERM" : "SIGHUP");
    });

// A virtual port whose device side stays open, used again and again: each
// capture must find the port free, however the one before it left it.
TEST(EndToEndPortReuse, ThreeCapturesInARowOnOnePort) {
    const Launcher& run = launcher();
    const std::string directory = kit::newDirectory("e2e");
    devsim::PtyDevice device;
    run.admit(device.path(), directory);
    const std::string port = run.portFor(device.path());
    for (int capture = 1; capture <= 3; ++capture) {
        SCOPED_TRACE("capture " + std::to_string(capture) + ", directory " + directory);
        std::atomic<bool> stop{false};
        std::thread player([&] { device.play({}, stop); });
        const RunResult result = kit::runProcess(run.command("PORT=" + port + " IDLETIME=100"), directory, 60);
        stop = true;
        player.join();
        EXPECT_EQ(result.exitCode, 1) << "stderr: " << result.err;
    }
    if (!testing::Test::HasFailure()) kit::removeDirectory(directory);
}

}  // namespace
