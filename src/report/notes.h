// Notes for a person at a prompt, on every platform (notes.cpp): in English,
// after the messages as they stand, each a line "pelikord: ..." that the
// platform puts where that person reads (platform/prompt.h). The words are
// all here; the platform gives only facts.
#pragma once

#include "../platform/ports.h"

#include <optional>
#include <string>
#include <vector>

void noteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Notes the device or file the last failed service tried, as the system
// named it, and the reason, with a hint where one helps.
void noteLastFailure();

// The lines noteLastFailure writes; none when nothing failed.
std::vector<std::string> lastFailureNote();
// How to keep ModemManager off `device`, which the system describes as
// `port` when it is a serial port.
std::string modemManagerHint(const std::string& device, const std::optional<SerialPort>& port);
