// The end-to-end table: one row a scenario, run for whichever build the
// launcher names (e2eTest.cpp). A new row is one entry here; a new kind of
// expectation, one field of Row (row.h) and one check in the runner.
#include "row.h"

#include "app/runSequence.h"
#include "commit.h"
#include "kit/directory.h"
#include "kit/hex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <fstream>

namespace e2e {

using kit::hexOf;
using kit::Need;

// 116 characters, like the stable name Linux gives a CP2102N adapter.
const std::string LINK_NAME =
    "dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
    "2c0e7c8a5b3fe81190a5c1f3b6d9d2a0-if00-port00";

Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

std::string upperCased(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

devsim::Script streamingOnG(Bytes stream, long rate) {
    devsim::Script script;
    script.stream = std::move(stream);
    script.streamTrigger = {'G'};
    script.streamDelayMs = 0;
    script.streamRate = rate;
    return script;
}

Row& Row::existing(std::string path, std::string content) {
    also.prepare = [path, content](const std::string& directory) {
        std::ofstream(directory + "/" + path, std::ios::binary) << content;
    };
    return *this;
}

Row& Row::existingFolder(std::string folder) {
    also.prepare = [folder](const std::string& directory) { mkdir((directory + "/" + folder).c_str(), 0755); };
    return *this;
}

namespace {

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

Bytes allByteValues() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    for (int i = 255; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

devsim::Script replying(const std::string& when, const std::string& answer) {
    devsim::Script script;
    script.replies.push_back({devsim::hexBytes(when), devsim::hexBytes(answer)});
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
// device, beyond its time limit and the settle delay (a slower build adds
// its launcher's slack).
constexpr double SLACK_MS = 400;

double endsBy(double limitMs) { return limitMs + SETTLE_DELAY_MS + SLACK_MS; }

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

}  // namespace

std::vector<Row> rows() {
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
            .needs(Need::customRates),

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
            .needs(kit::Need::cheapReads)
            .check(fileIsWhatWasSent(5000)),
        // Nor does a silent capture wake from tick to tick: it sleeps until a
        // byte comes or its next limit can fall due. A wake a millisecond
        // would be some 2000 switches here.
        Row{"SilentCaptureWakesRarely", "PORT={PORT} RUNTIME=2000 IDLETIME=5000", {}, 1, Bytes{}}
            .capturesFor(2000, endsBy(2000))
            .wakesAtMost(20),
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
        Row{"PortHeldByAnotherProcess", "PORT={PORT}", {}, 102}.portHeldByAnother().message(
            CANNOT_OPEN_PORT + "pelikord: {DEVICE}: in use by "),
        Row{"EmptyPortName", "PORT={PORT} PORT=", {}, 102, Bytes{}}.neverOpens().message(
            "#102 - Greska pri otvaranju \"\"\n"),
        // The device vanishes mid-capture: every byte that came before is kept.
        Row{"DeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000 RUNTIME=20000",
            vanishingAfter(300, streamingOnG(counting(3000))), 104, counting(3000)}
            .message("#104 - Greska pri kominikaciji\npelikord: {DEVICE}: the device hung up (unplugged?)\n")
            .needs(Need::hangUps)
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
            .needs(Need::linuxFiles, "opens Linux's /dev/null")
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
            .needs(Need::linuxFiles, DEV_FULL)
            .message(CANNOT_WRITE_FILE + "pelikord: /dev/full: No space left on device\n")
            .messageSize(CANNOT_WRITE_FILE.size() + 45)
            .check([](const std::string&, const devsim::Session& session) {
                EXPECT_LT(session.closedAtUs - session.openedAtUs, 3000000) << "ended by a time limit, not the write";
            }),
        Row{"DiskFullSilent", "/s PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000", streamingOnG(text("X")), 108}
            .needs(Need::linuxFiles, DEV_FULL)
            .silent(),
        // Bytes before the start marker are not recorded, so nothing is written.
        Row{"DiskFullButNothingRecorded", "PORT={PORT} SEND=47 START=5A5A FILE=/dev/full IDLETIME=1000",
            streamingOnG(text("noise")), 1}
            .needs(Need::linuxFiles, DEV_FULL)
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
            .needs(Need::linuxFiles, "pads the device's POSIX path with slashes"),
        Row{"PortThroughAByIdLink", "PORT={LINK} SEND=47 IDLETIME=1000", streamingOnG(text("abc")), 1, text("abc")}
            .needs(Need::linuxFiles, "links to the device as Linux's /dev/serial/by-id does"),
        Row{"PortNameOf5000Characters", "PORT={PORT259}" + std::string(4741, 'q') + " SEND=47 IDLETIME=1000",
            streamingOnG(text("abc")), 101}
            .neverOpens()
            .needs(Need::linuxFiles, "pads the device's POSIX path with slashes"),
        Row{"FileNameOf300Characters", "PORT={PORT} SEND=47 FILE=" + name300, streamingOnG(text("abc")), 101}
            .neverOpens()
            .message(badParameter("FILE=" + upperCased(name300))),
        Row{"FileNameOf5000Characters", "PORT={PORT} SEND=47 IDLETIME=1000 FILE=" + name5000, streamingOnG(text("abc")),
            101}
            .neverOpens(),
        // An ordinary user outside the port's group is told which group it is.
        Row{"PortNotAllowed", "PORT={PORT}", {}, 102, Bytes{}}.portForbidden().message(
            CANNOT_OPEN_PORT + "pelikord: {DEVICE}: Permission denied\npelikord: to use {DEVICE}, join its group "
                               "\"dialout\": sudo usermod -aG dialout $USER, then log in again\n"),

        // Standard streams closed at the start.
        // Without standard error, the program would get descriptor 2 for its
        // file, and the message would land in the capture.
        Row{"StandardErrorClosedDeviceVanishes", "PORT={PORT} SEND=47 IDLETIME=5000",
            vanishingAfter(100, streamingOnG(text("ABC"))), 104, text("ABC")}
            .closed("2"),
        Row{"StandardErrorClosedPortMissing", "PORT={PORT}", {}, 102, Bytes{}}.missingPort().closed("2"),
        Row{"AllStandardStreamsClosed", "PORT={PORT} SEND=47 IDLETIME=300", streamingOnG(text("XYZ")), 1, text("XYZ"),
            text("G")}
            .closed("012"),
        // Without standard output and error, the file would take descriptor 1
        // and the port 2: the message would go down the line.
        Row{"OutputAndErrorClosedMessageStaysOffTheLine", "PORT={PORT} SEND=47 FILE=/dev/full IDLETIME=5000",
            streamingOnG(text("X")), 108, std::nullopt, text("G")}
            .closed("12"),
    };
}

}  // namespace e2e
