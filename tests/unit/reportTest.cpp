#include "report/listing.h"
#include "report/report.h"

#include "kit/processEnd.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Report, HelpTextIsTheWholeUsageText) {
    // The length guards the parts of the text that the excerpts below do not compare.
    EXPECT_EQ(std::strlen(helpText), 1767u);
    const std::string help = helpText;
    EXPECT_EQ(help.rfind("Upotreba:\nPelikord [PORT=xxx] [Baud=xxx]", 0), 0u);
    EXPECT_NE(help.find("\n                 [RunTime=xxx] [IdleTime=xxx] [File=ImeFajla] [/s] [/?]\n\nPRIMER"),
              std::string::npos);
    EXPECT_NE(
        help.find("\nFile=232.txt                              Pelikord.txt Naziv fajla u koji se upisuje rezultat\n"),
        std::string::npos);
    EXPECT_EQ(help.substr(help.size() - 20), "       Ispisuje HELP");
    // 22 line breaks make 23 lines, as the last line ends without one.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 22);
}

TEST(Report, MessagesAndCaptions) {
    struct Row {
        int code;
        const char* detail;
        const char* caption;
        const char* text;
    };
    // Codes 103 to 107 differ only in their number. The help row needs MESSAGE_CAPACITY to be at
    // least 1768: 1767 characters and the closing NUL. Codes 1 and 109 have no message and yield a
    // null caption.
    const Row rows[] = {
        {101, "BAUD=100", "Error", "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\""},
        {102, "COM7", "Error", "#102 - Greska pri otvaranju \"COM7\""},
        {103, nullptr, "Error", "#103 - Greska pri kominikaciji"},
        {104, nullptr, "Error", "#104 - Greska pri kominikaciji"},
        {105, nullptr, "Error", "#105 - Greska pri kominikaciji"},
        {106, nullptr, "Error", "#106 - Greska pri kominikaciji"},
        {107, nullptr, "Error", "#107 - Greska pri kominikaciji"},
        {108, nullptr, "Error", "#108 - Greska pri pisanju u datoteku"},
        {10, nullptr, "Help", helpText},
        {1, nullptr, nullptr, nullptr},
        {109, nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        char buffer[MESSAGE_CAPACITY];
        const char* caption = buildMessage(row.code, row.detail, buffer);
        if (row.caption == nullptr) {
            EXPECT_EQ(caption, nullptr);
            continue;
        }
        ASSERT_NE(caption, nullptr);
        EXPECT_STREQ(caption, row.caption);
        EXPECT_STREQ(buffer, row.text);
    }
}

TEST(Report, ALongWordIsShortenedToFitTheBuffer) {
    const std::string word = "PORT=" + std::string(5000, 'X');
    // Guard bytes around the buffer catch a write past its end.
    struct {
        char buffer[MESSAGE_CAPACITY];
        char guard[64];
    } area;
    // The pattern is not zero, so a stray closing NUL just past the buffer would show as well.
    std::memset(area.guard, 0x5A, sizeof area.guard);
    buildMessage(101, word.c_str(), area.buffer);
    const std::string text = area.buffer;
    // The 5005-character word fills the buffer exactly up to the NUL. The closing quote must
    // survive, so the cut falls in the word and not at the end of the message.
    EXPECT_EQ(text.size(), MESSAGE_CAPACITY - 1);
    EXPECT_EQ(text.rfind("#101 - Pogresan parametar u komandnoj liniji: \"PORT=XXX", 0), 0u);
    EXPECT_EQ(text.back(), '"');
    for (const char guard : area.guard) EXPECT_EQ(guard, 0x5A);
}

struct Shown {
    int code;
    std::string out;
    std::string err;
};

Shown reportCaught(int code, const char* detail, bool silent) {
    // Comes first so that nothing carries over from an earlier row; `silent` is then set on top of
    // the defaults.
    setDefaults();
    settings.silent = silent ? 1 : 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int ended = endCodeOf([&] { reportAndExit(code, detail); });
    return {ended, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

TEST(Report, WhatEachCodeShows) {
    struct Row {
        int code;
        bool silent;
        const char* out;
        const char* err;
    };
    const std::string help = std::string(helpText) + "\n";
    // Known errors go to the error stream, while help and unknown codes go to standard output.
    // Silence empties the output but leaves the end code as it is. `help` must outlive this table,
    // which keeps a pointer into it.
    const Row rows[] = {
        {1, false, "", ""},
        {2, false, "", ""},
        {3, false, "", ""},
        {0, false, "", ""},
        {10, false, help.c_str(), ""},
        {10, true, "", ""},
        {101, false, "", "#101 - Pogresan parametar u komandnoj liniji: \"BAUD=100\"\n"},
        {101, true, "", ""},
        {104, false, "", "#104 - Greska pri kominikaciji\n"},
        {55, false, "#55 - Nepoznata greska\n", ""},
        {200, false, "#200 - Nepoznata greska\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.code << (row.silent ? " silent" : ""));
        const Shown shown = reportCaught(row.code, row.code == 101 ? "BAUD=100" : nullptr, row.silent);
        EXPECT_EQ(shown.code, row.code);
        EXPECT_EQ(shown.out, row.out);
        EXPECT_EQ(shown.err, row.err);
    }
}

// What --list shows, whichever system described the ports: the fields a
// system does not describe are left out, not shown as unknown.
TEST(Report, TheListingShowsWhatTheSystemDescribes) {
    SerialPort usb{"ttyUSB0", "/dev/ttyUSB0", true,           "ftdi_sio", "0403",
                   "6001",    "FTDI",         "FT232R\tUART", "",         {"/dev/by"}};
    SerialPort com{"COM3", "COM3", false, "", "", "", "", "", "", {"\\Device\\Serial2"}};
    SerialPort unknown{"COM4", "COM4", false, "", "", "", "", "", "", {""}};
    struct Row {
        const char* name;
        std::vector<SerialPort> ports;
        const char* listing;
    };
    const Row rows[] = {
        {"none", {}, "no serial ports found"},
        {"described", {usb}, "/dev/ttyUSB0\tftdi_sio\t0403:6001\tFTDI\tFT232R UART\t-\t/dev/by"},
        {"not described", {com, unknown}, "COM3\t\\Device\\Serial2\nCOM4\t-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(portListing(row.ports), row.listing);
    }
}

}  // namespace
