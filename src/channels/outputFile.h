// The output file: the recorded bytes, raw, one write call per byte.
#pragma once

#include "../records/records.h"

// Creates or empties the file; ends with 108 at once when that fails, so that
// a run never reports success without its file.
HANDLE createOutputFile(const char* fileName);
// Ends with 108 when the byte was not written.
void writeFileByte(HANDLE file, std::uint8_t byte);
