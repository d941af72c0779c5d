// Outcome codes (each is also the process's exit status) and the one way out
// of the process.
#pragma once

#include <cstddef>

constexpr int STATUS_TIME_LIMIT = 1;
constexpr int STATUS_END_SEEN = 2;
constexpr int STATUS_BYTE_LIMIT = 3;
constexpr int CODE_HELP = 10;
constexpr int ERR_BAD_PARAMETER = 101;
constexpr int ERR_OPEN = 102;
constexpr int ERR_PORT_WRITE = 103;
constexpr int ERR_PORT_READ = 104;
constexpr int ERR_GET_STATE = 105;
constexpr int ERR_SET_STATE = 106;
constexpr int ERR_SET_TIMEOUTS = 107;
constexpr int ERR_FILE_WRITE = 108;

constexpr std::size_t MESSAGE_CAPACITY = 2000;  // every message, terminator included

extern const char helpText[];

// Builds the text shown for `code` into `buffer` (MESSAGE_CAPACITY bytes);
// `detail` is the word of 101 or the port name of 102. Returns the box's
// caption, or nullptr when the code shows no box.
const char* buildMessage(int code, const char* detail, char* buffer);

// Shows the code's message unless silent, closes the port and then the file,
// and ends the process with the code as exit status.
[[noreturn]] void reportAndExit(int code, const char* detail = nullptr);
