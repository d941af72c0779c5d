// The whole run, from the argument string to the exit status.
#pragma once

// Runs the program on a writable copy of the argument string. Never returns.
[[noreturn]] void runPelikord(char* argumentString);
