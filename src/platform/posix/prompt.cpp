// Lines for a person at a prompt go to standard error, after the messages.
#include "../prompt.h"

#include <cstdio>

void writePromptLine(const char* line) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}
