// Where the lines for a person at a prompt go, on every platform
// (prompt.cpp): the words are the notes' (report/notes.h), the place is the
// platform's.
#pragma once

// Writes `line` and a line break where a person at a prompt reads: POSIX's
// standard error; nowhere from the windowless Windows program, which has no
// console.
void writePromptLine(const char* line);
