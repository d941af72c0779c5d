// Turns the argument string into CaptureSettings. Ends the process with
// CODE_HELP on a help request in the program's own words, CODE_ANSWERED on
// --help, --version or --list, and with ERR_BAD_PARAMETER on the first bad
// value, saying why; otherwise returns with rtsDuring and dtrDuring derived.
#pragma once

#include "../records/records.h"

#include <cstddef>

// What the parser takes: a rate or a number of data bits outside these is
// refused; a longer time or a larger byte count is lowered to them.
constexpr std::int32_t BAUD_MIN = 150;
constexpr std::int32_t BAUD_MAX = 115200;
constexpr int DATA_BITS_MIN = 5;
constexpr int DATA_BITS_MAX = 8;
constexpr std::int32_t TIME_MAX = 100000;
constexpr std::int32_t MAX_BYTES_MAX = 100000000;
// The bytes of SEND past these are never sent.
constexpr int MAX_SENT_BYTES = 40;

// Upper-cases and splits `text` in place. Unless silent, notes the words it
// passed over, the values it lowered and, without a PORT word, the device
// it uses.
void parseCommandLine(char* text);

constexpr int HEX_END = -1;        // hexDigitValue of the terminator
constexpr int HEX_NOT_DIGIT = -2;  // hexDigitValue of anything else

// 0 to 15 for a hexadecimal digit, HEX_END or HEX_NOT_DIGIT.
int hexDigitValue(char c);
// Reads hexadecimal bytes into `sequence`; `word` names the failure.
void parseHexSequence(const char* value, const char* word, ByteSequence& sequence);
// Reads a one- or two-digit line mode.
void parseLineMode(const char* value, const char* word, LineMode& mode);
// atol over a 32-bit long: blanks, a sign, digits; saturates instead of
// overflowing, as the Windows runtime does.
std::int32_t decimalValue(const char* text);
// The keywords, in the order of matching; nullptr after the last.
const char* keywordName(std::size_t index);
