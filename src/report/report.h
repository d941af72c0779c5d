// The messages of the outcome codes, and the one way out of the process.
#pragma once

#include "../records/outcomes.h"

#include <cstddef>

constexpr std::size_t MESSAGE_CAPACITY = 2000;  // every message, terminator included

extern const char helpText[];
extern const char versionText[];  // the version, from the build, and the licence

// Builds the text shown for `code` into `buffer` (MESSAGE_CAPACITY bytes);
// `detail` is the word of 101 or the port name of 102. Returns the box's
// caption, or nullptr when the code shows no box.
const char* buildMessage(int code, const char* detail, char* buffer);

// Whether messages, answers and notes are shown to a person: not once /s
// was given. Every one of them asks this.
bool messagesShown();

// Shows the code's message unless silent, closes the port and then the file,
// and ends the process with the code as exit status. After the message a
// person at a prompt is told why: `reason` where the program knows it, else
// the system's reason for a failed service.
[[noreturn]] void reportAndExit(int code, const char* detail = nullptr, const char* reason = nullptr);
// The requests of --help, --version and --list: each shows its answer
// unless silent and ends the process with CODE_ANSWERED.
[[noreturn]] void reportHelpAndExit();
[[noreturn]] void reportVersionAndExit();
[[noreturn]] void reportPortsAndExit();
