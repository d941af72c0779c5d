// Notes for a person at a prompt, on every platform: in English, after the
// messages as they stand. POSIX writes each as a line "pelikord: ..." to
// standard error; the windowless Windows program has no console and writes
// nothing.
#pragma once

void noteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Notes the device or file the last failed service tried, as the system
// named it, and the system's reason, with a hint where one helps.
void noteLastFailure();
// The device or file that `name` opens here (POSIX: COM1 is /dev/ttyS0), in
// storage that the next call reuses.
const char* deviceNameOf(const char* name);
