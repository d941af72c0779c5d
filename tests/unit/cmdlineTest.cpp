#include "cmdline/cmdline.h"

#include "kit/processEnd.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

// Parses from the defaults, silently, and returns the outcome (-1: settings).
int parse(std::string text) {
    setDefaults();
    settings.silent = 1;  // keeps failure texts off the test's output
    // text is taken by value, so data() gives the parser a writable buffer. That buffer is gone on
    // return, so the names checked afterwards must be held by settings itself.
    return endCodeOf([&] { parseCommandLine(text.data()); });
}

// Copies just the bytes in use, so one comparison checks length and content together; whatever
// lies behind them in the array is not compared.
std::vector<std::uint8_t> bytesOf(const ByteSequence& sequence) {
    return {sequence.bytes, sequence.bytes + sequence.length};
}

// The check reads the global settings, so it has to run before the next row resets them. Rows that
// expect the process to end leave it nullptr: only the outcome counts there.
struct ParseCase {
    const char* arguments;
    int outcome;  // -1: parsing returned
    std::function<void()> check;
};

TEST(Cmdline, EmptyArgumentsKeepEveryDefault) {
    ASSERT_EQ(parse(""), -1);
    EXPECT_STREQ(settings.portName, "COM1");
    EXPECT_STREQ(settings.fileName, "Pelikord.txt");
    EXPECT_EQ(settings.baud, 9600);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 0);
    // Mode 1 with a during value of 1 is also what DTR=10 gives in the table below.
    EXPECT_EQ(settings.rtsMode, 1);
    EXPECT_EQ(settings.dtrMode, 1);
    EXPECT_EQ(settings.rtsDuring, 1);
    EXPECT_EQ(settings.dtrDuring, 1);
    EXPECT_EQ(settings.runTime, 1000);
    EXPECT_EQ(settings.idleTime, 500);
    EXPECT_EQ(settings.maxBytes, 0);
    EXPECT_EQ(settings.sendSeq.length, 0);
    EXPECT_EQ(settings.startSeq.length, 0);
    EXPECT_EQ(settings.endSeq.length, 0);
    // The run state is checked along with the settings: after parsing alone, no port or file
    // counts as open.
    EXPECT_EQ(runState.portHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(runState.fileHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(runState.status, 1);
}

TEST(Cmdline, WordsGiveSettingsOrOutcomes) {
    using Bytes = std::vector<std::uint8_t>;
    const std::vector<ParseCase> cases = {
        {"baud=9600 file=out.txt", -1,
         [] {
             EXPECT_EQ(settings.baud, 9600);
             EXPECT_STREQ(settings.fileName, "OUT.TXT");
         }},
        {"PORT=COM2 BAUD=2400 SEND=41540d0a END=4F4B0D0A RUNTIME=3000", -1,
         [] {
             EXPECT_STREQ(settings.portName, "COM2");
             EXPECT_EQ(settings.baud, 2400);
             EXPECT_EQ(bytesOf(settings.sendSeq), (Bytes{0x41, 0x54, 0x0D, 0x0A}));
             EXPECT_EQ(bytesOf(settings.endSeq), (Bytes{0x4F, 0x4B, 0x0D, 0x0A}));
             EXPECT_EQ(settings.runTime, 3000);
         }},
        {"   BAUD=1200    DATA=7   ", -1,
         [] {
             EXPECT_EQ(settings.baud, 1200);
             EXPECT_EQ(settings.dataBits, 7);
         }},
        {"BAUD=149", 101, nullptr},
        {"BAUD=115201", 101, nullptr},
        {"BAUD=150", -1, [] { EXPECT_EQ(settings.baud, 150); }},
        {"BAUD=115200", -1, [] { EXPECT_EQ(settings.baud, 115200); }},
        {"BAUD=12345", -1, [] { EXPECT_EQ(settings.baud, 12345); }},
        {"BAUD=ABC", 101, nullptr},
        {"BAUD=9600X", -1, [] { EXPECT_EQ(settings.baud, 9600); }},
        {"BAUD=\t+2400", -1, [] { EXPECT_EQ(settings.baud, 2400); }},
        {"BAUDRATE=1200", -1, [] { EXPECT_EQ(settings.baud, 1200); }},
        {"BAUD=4294976896", 101, nullptr},  // saturates, never wraps into range
        {"DATA=4", 101, nullptr},
        {"DATA=9", 101, nullptr},
        {"DATA=264", -1, [] { EXPECT_EQ(settings.dataBits, 8); }},
        {"DATAX=7", -1, [] { EXPECT_EQ(settings.dataBits, 7); }},
        {"PARITY=S", 101, nullptr},
        {"PARITY=", 101, nullptr},
        {"PARITY=-", -1, [] { EXPECT_EQ(settings.parity, 0); }},
        {"PARITY=E PARITY=NONE", -1, [] { EXPECT_EQ(settings.parity, 0); }},
        {"PARITY=ODD", -1, [] { EXPECT_EQ(settings.parity, 1); }},
        {"PARITY=E", -1, [] { EXPECT_EQ(settings.parity, 2); }},
        {"PARITY=M", -1, [] { EXPECT_EQ(settings.parity, 3); }},
        {"STOP=1.5", -1, [] { EXPECT_EQ(settings.stopBits, 0); }},
        {"STOP=2", -1, [] { EXPECT_EQ(settings.stopBits, 2); }},
        {"STOP=3", 101, nullptr},
        {"RUNTIME=0", 101, nullptr},
        {"IDLETIME=0", 101, nullptr},
        {"RUNTIME=X", 101, nullptr},
        {"RUNTIME=100001 IDLETIME=999999", -1,
         [] {
             EXPECT_EQ(settings.runTime, 100000);
             EXPECT_EQ(settings.idleTime, 100000);
         }},
        {"RUNTIME=-5 IDLETIME=-1", -1,
         [] {
             EXPECT_EQ(settings.runTime, -5);
             EXPECT_EQ(settings.idleTime, -1);
         }},
        {"MAXBYTES=0", -1, [] { EXPECT_EQ(settings.maxBytes, 0); }},
        {"MAXBYTES=-3", -1, [] { EXPECT_EQ(settings.maxBytes, -3); }},
        {"MAXBYTES=100000001", -1, [] { EXPECT_EQ(settings.maxBytes, 100000000); }},
        {"MAXBYTES=99999999999999999999", -1, [] { EXPECT_EQ(settings.maxBytes, 100000000); }},
        {"MAXBYTES=-99999999999999999999", -1, [] { EXPECT_EQ(settings.maxBytes, INT32_MIN); }},
        {"SEND=414", -1, [] { EXPECT_EQ(bytesOf(settings.sendSeq), (Bytes{0x41})); }},
        {"SEND=4G", 101, nullptr},
        {"SEND=41,54", 101, nullptr},
        {"SEND=", -1, [] { EXPECT_EQ(settings.sendSeq.length, 0); }},
        {"START=0d0a", -1,
         [] {
             EXPECT_EQ(bytesOf(settings.startSeq), (Bytes{0x0D, 0x0A}));
         }},
        // A repeated sequence word replaces the earlier one; an empty one keeps it.
        {"SEND=414243 SEND=44", -1, [] { EXPECT_EQ(bytesOf(settings.sendSeq), (Bytes{0x44})); }},
        {"END=4142 END=", -1,
         [] {
             EXPECT_EQ(bytesOf(settings.endSeq), (Bytes{0x41, 0x42}));
         }},
        {"START=4142 START=4", -1, [] { EXPECT_EQ(settings.startSeq.length, 0); }},
        {"RTS=0", -1,
         [] {
             EXPECT_EQ(settings.rtsMode, 0);
             EXPECT_EQ(settings.rtsDuring, 0);
         }},
        {"RTS=1", -1,
         [] {
             EXPECT_EQ(settings.rtsMode, 3);
             EXPECT_EQ(settings.rtsDuring, 1);
         }},
        {"RTS=00", -1, [] { EXPECT_EQ(settings.rtsMode, 0); }},
        {"RTS=01", -1,
         [] {
             EXPECT_EQ(settings.rtsMode, 2);
             EXPECT_EQ(settings.rtsDuring, 0);
         }},
        {"DTR=10", -1,
         [] {
             EXPECT_EQ(settings.dtrMode, 1);
             EXPECT_EQ(settings.dtrDuring, 1);
         }},
        {"DTR=11", -1, [] { EXPECT_EQ(settings.dtrMode, 3); }},
        {"RTS=012", -1, [] { EXPECT_EQ(settings.rtsMode, 2); }},
        {"RTS=2", 101, nullptr},
        {"DTR=12", 101, nullptr},
        {"DTR=", 101, nullptr},
        {"?", 10, nullptr},
        {"?X", 10, nullptr},
        {"/?", 10, nullptr},
        {"-?", 10, nullptr},
        {"/H", 10, nullptr},
        // The whole words people try at a prompt are answered with 0, as
        // GNU's convention has it; the program's own help words keep 10.
        {"--help", 0, nullptr},
        {"help", 0, nullptr},
        {"--version", 0, nullptr},
        {"-v", 0, nullptr},
        {"/V", 0, nullptr},
        {"--list", 0, nullptr},
        {"-l", 0, nullptr},
        {"/L", 0, nullptr},
        {"HELPER HELP=1 --VERBOSE /VERBOSE -VERSION --LISTING /LIST", -1, nullptr},
        {"/help", 10, nullptr},
        {"BAUD=100 /?", 101, nullptr},  // the first outcome wins
        {"/X /X=1 -Q NOEQUALS FOO=1 = ==", -1, [] { EXPECT_EQ(settings.baud, 9600); }},
        {"/s", -1, [] { EXPECT_EQ(settings.silent, 1); }},
        {"-SILENT", -1, [] { EXPECT_EQ(settings.silent, 1); }},
        {"PORT=COM2\tBAUD=2400", -1,
         [] {
             EXPECT_STREQ(settings.portName, "COM2\tBAUD=2400");
             EXPECT_EQ(settings.baud, 9600);
         }},
        {"PORT=\\\\.\\com10", -1, [] { EXPECT_STREQ(settings.portName, "\\\\.\\COM10"); }},
        {"FILE=a=b", -1, [] { EXPECT_STREQ(settings.fileName, "A=B"); }},
        {"PORT=/dev/ttyUSB0", -1,
         [] {
             EXPECT_STREQ(settings.portName, "/DEV/TTYUSB0");
             EXPECT_EQ(settings.portNamed, 1);
         }},
        {"BAUD=2400", -1, [] { EXPECT_EQ(settings.portNamed, 0); }},
        {"BAUD=1200 BAUD=2400", -1, [] { EXPECT_EQ(settings.baud, 2400); }},
        // Past 32 bits a number saturates; it never wraps into range.
        {"DATA=4294967304", 101, nullptr},
        {"RUNTIME=4294967296", -1, [] { EXPECT_EQ(settings.runTime, 100000); }},
        {"IDLETIME=-4294967296", -1, [] { EXPECT_EQ(settings.idleTime, INT32_MIN); }},
        {"SEND=41\t42", 101, nullptr},
        {"SEND=\t41", 101, nullptr},
        {"PORT= FILE==", -1,
         [] {
             EXPECT_STREQ(settings.portName, "");
             EXPECT_STREQ(settings.fileName, "=");
         }},
        {"=PORT=COM2 =/? =?", -1, [] { EXPECT_STREQ(settings.portName, "COM1"); }},
    };
    for (const ParseCase& row : cases) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(parse(row.arguments), row.outcome);
        if (row.check) row.check();
    }
}

// Names as long as Windows takes them; one more character is refused, never
// cut to the name of another port or file.
TEST(Cmdline, NamesOfUpTo259Characters) {
    // 259 characters and the ending zero make up the 260 of MAX_PATH.
    const std::string longest(259, 'x');
    // Both names are at full length in one parse, so a name that ran over into the other would
    // show in the comparisons below.
    ASSERT_EQ(parse("PORT=" + longest + " FILE=" + longest), -1);
    EXPECT_EQ(std::string(settings.portName), std::string(259, 'X'));
    EXPECT_EQ(std::string(settings.fileName), std::string(259, 'X'));
    EXPECT_EQ(parse("PORT=" + longest + "x"), 101);
    EXPECT_EQ(parse("FILE=" + longest + "x"), 101);
}

TEST(Cmdline, HexValuesFillAtMostTheSequence) {
    // 200 digits are 100 bytes of AA, the most a sequence takes. One digit more is refused
    // although it completes no byte, whereas in a shorter value such a digit is merely dropped.
    const std::string hundredBytes(200, 'A');
    ASSERT_EQ(parse("SEND=" + hundredBytes), -1);
    EXPECT_EQ(settings.sendSeq.length, 100);
    EXPECT_EQ(bytesOf(settings.sendSeq), std::vector<std::uint8_t>(100, 0xAA));
    EXPECT_EQ(parse("END=" + hundredBytes + "B"), 101);
    EXPECT_EQ(parse("START=" + std::string(400, '1')), 101);
}

TEST(Cmdline, HostileArgumentStrings) {
    // More than 100000 characters of words that are passed over. The space at the end keeps the
    // last of them apart from the word a row appends, which the parser must still reach.
    std::string ignored;
    while (ignored.size() < 100000) ignored += "NOEQUALS /X -Q = X=1 ";
    std::string everyByte;  // 01 to FF; the space splits it
    // Starts at 1 because a zero byte would end the C string.
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
    std::string everyByteUpper = everyByte;
    // toupper is defined for unsigned char values and EOF only, so bytes from 80 up need the cast
    // where char is signed. The FILE row expects the folded text up to the space, the 31 bytes 01
    // to 1F.
    for (char& c : everyByteUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        // An owning string, since these rows are put together at run time; a pointer into such a
        // temporary would dangle once the table is built.
        std::string arguments;
        int outcome;
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {ignored + "BAUD=2400", -1, [] { EXPECT_EQ(settings.baud, 2400); }},
        {ignored + "BAUD=100", 101, nullptr},
        {"SEND=" + std::string(5000, '4'), 101, nullptr},
        {"MAXBYTES=" + std::string(5000, '7'), -1, [] { EXPECT_EQ(settings.maxBytes, 100000000); }},
        {"Z=" + everyByte, -1, [] { EXPECT_STREQ(settings.portName, "COM1"); }},
        {"FILE=" + everyByte, -1,
         [&] { EXPECT_EQ(std::string(settings.fileName), everyByteUpper.substr(0, everyByteUpper.find(' '))); }},
        {"SEND=" + everyByte, 101, nullptr},
    };
    for (const Row& row : rows) {
        // Names the row by its start, as the whole string can exceed 100000 characters.
        SCOPED_TRACE(row.arguments.substr(0, 40));
        EXPECT_EQ(parse(row.arguments), row.outcome);
        if (row.check) row.check();
    }
}

// The switch counts from its own place onwards. With "BAUD=100 /S" the first word already ends the
// process with 101, so its message is printed and /S is never reached.
TEST(Cmdline, SilentTakesEffectOnlyForLaterWords) {
    struct Row {
        const char* arguments;
        int outcome;
        bool printed;
    };
    for (const Row& row : {Row{"/S /?", 10, false}, Row{"/? /S", 10, true}, Row{"/S BAUD=100", 101, false},
                           Row{"BAUD=100 /S", 101, true}}) {
        SCOPED_TRACE(row.arguments);
        // Does not go through parse, which turns silent on beforehand and would suppress the very
        // output measured here.
        setDefaults();
        std::string text = row.arguments;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(endCodeOf([&] { parseCommandLine(text.data()); }), row.outcome);
        // The two streams are joined because the question is whether anything was shown, not
        // where. Both captures must be fetched in each round, since gtest allows one capture per
        // stream at a time.
        const std::string shown = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(!shown.empty(), row.printed);
    }
}

// What a person at a prompt is told beyond the message: why a word was
// refused, and each value lowered or cut; nothing of it after /s.
TEST(Cmdline, RefusalsSayWhyAndLoweredValuesAreNoted) {
    struct Row {
        std::string arguments;
        int outcome;
        std::string notes;  // standard error after the message, if any
    };
    const Row rows[] = {
        {"SEND=AT", 101, "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"},
        // Text that is not plain and printable gets AT's bytes as the hint.
        {"SEND=4\t1", 101, "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"},
        {"SEND=\xE9", 101, "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"},
        {"SEND=\x7F", 101, "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"},
        {"SEND=" + std::string(17, 'Z'), 101, "pelikord: SEND takes pairs of hexadecimal digits (AT is 4154)\n"},
        {"END=0D0A,4F4B", 101, "pelikord: END takes pairs of hexadecimal digits (0D0A,4F4B is 304430412C34463442)\n"},
        {"START=" + std::string(201, 'A'), 101, "pelikord: START holds at most 100 bytes, 200 hexadecimal digits\n"},
        {"BAUDRATE=230400", 101, "pelikord: BAUD must be 150 to 115200\n"},
        {"DATA=9", 101, "pelikord: DATA must be 5 to 8\n"},
        {"PARITY=S", 101, "pelikord: PARITY must be N (or -), O, E or M\n"},
        {"STOP=3", 101, "pelikord: STOP must be 1 or 2\n"},
        {"RUNTIME=0", 101, "pelikord: RUNTIME must not be 0\n"},
        {"IDLETIME=0", 101, "pelikord: IDLETIME must not be 0\n"},
        {"RTS=2", 101, "pelikord: RTS takes 0, 1, 00, 01, 10 or 11\n"},
        {"FILE=" + std::string(260, 'x'), 101, "pelikord: FILE takes names of at most 259 characters\n"},
        {"PORT=X RUNTIME=600000 IDLETIME=100000", -1,
         "pelikord: lowered \"RUNTIME=600000\" to 100000, the most it takes\n"},
        {"PORT=X MAXBYTES=100000001", -1, "pelikord: lowered \"MAXBYTES=100000001\" to 100000000, the most it takes\n"},
        {"PORT=X SEND=" + std::string(90, '4'), -1, "pelikord: only the first 40 of the 45 bytes of SEND are sent\n"},
        {"PORT=X SEND=" + std::string(80, '4'), -1, ""},
        {"RUNTIME=600000 /S", -1, ""},
        {"/S SEND=AT", 101, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.substr(0, 40));
        setDefaults();
        std::string text = row.arguments;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(endCodeOf([&] { parseCommandLine(text.data()); }), row.outcome);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        if (row.outcome == 101) err = err.substr(std::min(err.size(), err.find('\n') + 1));  // after the message
        EXPECT_EQ(err, row.notes);
    }
}

// The end of the text gives -1 and a wrong character -2, so a caller can tell a finished value
// from one to refuse.
TEST(Cmdline, HexDigitValues) {
    EXPECT_EQ(hexDigitValue('\0'), -1);
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('9'), 9);
    EXPECT_EQ(hexDigitValue('a'), 10);
    EXPECT_EQ(hexDigitValue('F'), 15);
    EXPECT_EQ(hexDigitValue('G'), -2);
    EXPECT_EQ(hexDigitValue('\t'), -2);
    // Where char is signed this is the value -1; it must still count as a wrong character and not
    // as the end.
    EXPECT_EQ(hexDigitValue('\xFF'), -2);
}

// Blanks, a sign, digits; the 32-bit range's edges are read exactly, and
// anything past them saturates at the edge, however many digits there are.
TEST(Cmdline, DecimalValuesReadLikeAtolOverA32BitLong) {
    struct Row {
        std::string text;
        std::int32_t value;
    };
    const Row rows[] = {
        {"", 0},
        {"-", 0},
        {" \t\n\v\f\r42", 42},
        {"+7x", 7},
        {"- 7", 0},
        {"-0", 0},
        {"2147483646", INT32_MAX - 1},
        {"2147483647", INT32_MAX},
        {"+2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967296", INT32_MAX},
        {"-2147483647", INT32_MIN + 1},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-4294967296", INT32_MIN},
        {"00000000002147483647", INT32_MAX},
        {"-00000000002147483648", INT32_MIN},
        {std::string(5000, '9'), INT32_MAX},
        {"-" + std::string(5000, '9'), INT32_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        EXPECT_EQ(decimalValue(row.text.c_str()), row.value);
    }
}

}  // namespace
