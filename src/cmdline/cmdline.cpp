#include "cmdline.h"

#include "../platform/names.h"
#include "../report/notes.h"
#include "../report/report.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// What was lowered or cut, noted once every word has been read: a later /s
// keeps it quiet.
static std::vector<std::string> lowered;

// The keyword a word begins with: every word refused is a keyword's.
static const char* keywordNameOf(const char* word);

// Ends the run with 101, telling a person why: the keyword, then `rule`.
[[noreturn]] static void badParameter(const char* word, const std::string& rule) {
    const std::string reason = std::string(keywordNameOf(word)) + " " + rule;
    reportAndExit(ERR_BAD_PARAMETER, word, reason.c_str());
}

static std::string mustBeWithin(std::int32_t min, std::int32_t max) {
    return "must be " + std::to_string(min) + " to " + std::to_string(max);
}

// `value`, or `max` with a note when it is larger.
static std::int32_t atMost(std::int32_t value, std::int32_t max, const char* word) {
    if (value <= max) return value;
    lowered.push_back("lowered \"" + std::string(word) + "\" to " + std::to_string(max) + ", the most it takes");
    return max;
}

std::int32_t decimalValue(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > std::int64_t{INT32_MAX} + 1) magnitude = std::int64_t{INT32_MAX} + 1;
    }
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

int hexDigitValue(char c) {
    if (c == '\0') return HEX_END;
    const int upper = std::toupper(static_cast<unsigned char>(c));
    if (upper >= '0' && upper <= '9') return upper - '0';
    if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
    return HEX_NOT_DIGIT;
}

constexpr std::size_t HEX_HINT_MAX = 16;  // longer text gets AT's hexadecimal as the hint

// Short text of printable characters, no blank among them.
static bool isPlainText(const char* value) {
    for (std::size_t length = 0; value[length] != '\0'; ++length)
        if (length == HEX_HINT_MAX || value[length] <= ' ' || value[length] > '~') return false;
    return true;
}

// What the value's own text is in hexadecimal, where it is plain text: most
// often, text was given where its bytes were meant.
static std::string hexHint(const char* value) {
    const char* const text = isPlainText(value) ? value : "AT";
    std::string hex;
    for (const char* c = text; *c != '\0'; ++c) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(*c));
        hex += pair;
    }
    return "(" + std::string(text) + " is " + hex + ")";
}

[[noreturn]] static void notHexadecimal(const char* value, const char* word) {
    badParameter(word, "takes pairs of hexadecimal digits " + hexHint(value));
}

// A non-empty value replaces the earlier sequence; more digits than the
// sequence holds are refused, never written past its end.
void parseHexSequence(const char* value, const char* word, ByteSequence& sequence) {
    if (*value == '\0') return;
    const char* const digits = value;
    sequence.length = 0;
    for (int index = 0;; ++index, value += 2) {
        const int high = hexDigitValue(value[0]);
        if (high == HEX_END) return;
        if (high == HEX_NOT_DIGIT) notHexadecimal(digits, word);
        if (index == SEQUENCE_CAPACITY)
            badParameter(word, "holds at most " + std::to_string(SEQUENCE_CAPACITY) + " bytes, " +
                                   std::to_string(2 * SEQUENCE_CAPACITY) + " hexadecimal digits");
        sequence.bytes[index] = static_cast<std::uint8_t>(high * 16);
        const int low = hexDigitValue(value[1]);
        if (low == HEX_END) return;  // an odd last digit is dropped
        if (low == HEX_NOT_DIGIT) notHexadecimal(digits, word);
        sequence.bytes[index] = static_cast<std::uint8_t>(sequence.bytes[index] + low);
        ++sequence.length;
    }
}

static bool isLevelDigit(char c) { return c == '0' || c == '1'; }

static const char LINE_MODES[] = "takes 0, 1, 00, 01, 10 or 11";

// The first digit is checked before the second is read: an empty value's
// terminator may be the last byte of the argument string.
void parseLineMode(const char* value, const char* word, LineMode& mode) {
    if (!isLevelDigit(value[0])) badParameter(word, LINE_MODES);
    const char after = value[1] == '\0' ? value[0] : value[1];  // one digit: both levels alike
    if (!isLevelDigit(after)) badParameter(word, LINE_MODES);
    mode = static_cast<LineMode>((value[0] == '1' ? LINE_RAISED_IN_USE : 0) | (after == '1' ? LINE_RAISED_AFTER : 0));
}

// A name too long for its field is refused: cut, it would name another port
// or file.
static void copyName(const char* value, const char* word, char* name) {
    if (std::strlen(value) >= NAME_CAPACITY)
        badParameter(word, "takes names of at most " + std::to_string(NAME_CAPACITY - 1) + " characters");
    std::strcpy(name, value);
}

static void setPort(const char* value, const char* word) {
    copyName(value, word, settings.portName);
    settings.portNamed = 1;
}
static void setFile(const char* value, const char* word) { copyName(value, word, settings.fileName); }

static void setBaud(const char* value, const char* word) {
    settings.baud = decimalValue(value);
    if (settings.baud < BAUD_MIN || settings.baud > BAUD_MAX) badParameter(word, mustBeWithin(BAUD_MIN, BAUD_MAX));
}

struct ParityLetter {
    char letter;  // the value's first character
    std::uint8_t parity;
};

static const ParityLetter parityLetters[] = {
    {'N', NOPARITY}, {'-', NOPARITY}, {'O', ODDPARITY}, {'E', EVENPARITY}, {'M', MARKPARITY},
};

static void setParity(const char* value, const char* word) {
    for (const ParityLetter& entry : parityLetters)
        if (entry.letter == value[0]) {
            settings.parity = entry.parity;
            return;
        }
    badParameter(word, "must be N (or -), O, E or M");
}

static void setDataBits(const char* value, const char* word) {
    settings.dataBits = static_cast<std::uint8_t>(decimalValue(value));  // only the low 8 bits count
    if (settings.dataBits < DATA_BITS_MIN || settings.dataBits > DATA_BITS_MAX)
        badParameter(word, mustBeWithin(DATA_BITS_MIN, DATA_BITS_MAX));
}

static void setStopBits(const char* value, const char* word) {
    if (value[0] == '1')
        settings.stopBits = ONESTOPBIT;
    else if (value[0] == '2')
        settings.stopBits = TWOSTOPBITS;
    else
        badParameter(word, "must be 1 or 2");
}

static std::int32_t timeValue(const char* value, const char* word) {
    const std::int32_t time = decimalValue(value);
    if (time == 0) badParameter(word, "must not be 0");
    return atMost(time, TIME_MAX, word);
}

static void setRunTime(const char* value, const char* word) { settings.runTime = timeValue(value, word); }
static void setIdleTime(const char* value, const char* word) { settings.idleTime = timeValue(value, word); }
static void setSend(const char* value, const char* word) { parseHexSequence(value, word, settings.sendSeq); }
static void setStart(const char* value, const char* word) { parseHexSequence(value, word, settings.startSeq); }
static void setEnd(const char* value, const char* word) { parseHexSequence(value, word, settings.endSeq); }
static void setRts(const char* value, const char* word) { parseLineMode(value, word, settings.rtsMode); }
static void setDtr(const char* value, const char* word) { parseLineMode(value, word, settings.dtrMode); }

static void setMaxBytes(const char* value, const char* word) {
    settings.maxBytes = atMost(decimalValue(value), MAX_BYTES_MAX, word);
}

struct Keyword {
    const char* name;  // a word only has to begin with it
    void (*apply)(const char* value, const char* word);
};

// In the order of matching: the first keyword the word begins with wins.
static const Keyword keywords[] = {
    {"PORT", setPort},         {"BAUD", setBaud},       {"PARITY", setParity},     {"DATA", setDataBits},
    {"STOP", setStopBits},     {"RUNTIME", setRunTime}, {"IDLETIME", setIdleTime}, {"SEND", setSend},
    {"START", setStart},       {"END", setEnd},         {"RTS", setRts},           {"DTR", setDtr},
    {"MAXBYTES", setMaxBytes}, {"FILE", setFile},
};

const char* keywordName(std::size_t index) {
    return index < sizeof keywords / sizeof keywords[0] ? keywords[index].name : nullptr;
}

static const Keyword* keywordOf(const char* word) {
    for (const Keyword& keyword : keywords)
        if (std::strncmp(word, keyword.name, std::strlen(keyword.name)) == 0) return &keyword;
    return nullptr;
}

static const char* keywordNameOf(const char* word) { return keywordOf(word)->name; }

static void applyKeywordWord(const char* word) {
    const char* equals = std::strchr(word, '=');
    if (equals == nullptr) return;
    if (const Keyword* keyword = keywordOf(word)) keyword->apply(equals + 1, word);
}

// Whole words, the way people ask at a prompt.
static const char* const helpWords[] = {"--HELP", "HELP"};
static const char* const versionWords[] = {"--VERSION", "-V", "/V"};
static const char* const listWords[] = {"--LIST", "-L", "/L"};

template <std::size_t N>
static bool isOneOf(const char* word, const char* const (&list)[N]) {
    for (const char* entry : list)
        if (std::strcmp(word, entry) == 0) return true;
    return false;
}

static bool isSwitch(const char* word) { return word[0] == '/' || word[0] == '-'; }

static void handleWord(const char* word) {
    if (word[0] == '?') reportAndExit(CODE_HELP);
    if (isOneOf(word, helpWords)) reportHelpAndExit();
    if (isOneOf(word, versionWords)) reportVersionAndExit();
    if (isOneOf(word, listWords)) reportPortsAndExit();
    if (isSwitch(word)) {
        if (word[1] == 'H' || word[1] == '?') reportAndExit(CODE_HELP);
        if (word[1] == 'S') {
            settings.silent = 1;
            return;
        }
    }
    applyKeywordWord(word);
}

// Why the parser passed over a word, or nullptr for a word it took. Every
// switch that gets here is unknown: help and version end the run, and /s
// keeps the notes away altogether.
static const char* whyIgnored(const char* word) {
    if (isSwitch(word)) return "no such switch";
    const char* equals = std::strchr(word, '=');
    if (equals == nullptr || equals == word) return "not KEY=VALUE";
    return keywordOf(word) == nullptr ? "no such keyword (pelikord --help lists them)" : nullptr;
}

// For a person at a prompt, once every word has been read: each word passed
// over, each value lowered, the bytes of SEND never sent, and the device the
// default port stands for when no PORT was given. `text` is the split
// argument string, which ends at `end`.
static void noteWords(const char* text, const char* end) {
    for (const char* c = text; c < end; ++c) {
        const bool startsWord = *c != ' ' && *c != '\0' && (c == text || c[-1] == ' ' || c[-1] == '\0');
        if (!startsWord) continue;
        if (const char* why = whyIgnored(c)) noteLine("ignored \"%s\": %s", c, why);
    }
    for (const std::string& note : lowered) noteLine("%s", note.c_str());
    if (settings.sendSeq.length > MAX_SENT_BYTES)
        noteLine("only the first %d of the %d bytes of SEND are sent", MAX_SENT_BYTES, settings.sendSeq.length);
    if (settings.portNamed == 0)
        noteLine("no PORT given: using %s, which is %s", settings.portName, deviceNameOf(settings.portName));
}

void parseCommandLine(char* text) {
    lowered.clear();
    for (char* c = text; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const char* const end = text + std::strlen(text);
    for (char* word = std::strtok(text, " "); word != nullptr; word = std::strtok(nullptr, " ")) handleWord(word);
    settings.rtsDuring = (settings.rtsMode & LINE_RAISED_IN_USE) != 0;
    settings.dtrDuring = (settings.dtrMode & LINE_RAISED_IN_USE) != 0;
    if (messagesShown()) noteWords(text, end);
}
