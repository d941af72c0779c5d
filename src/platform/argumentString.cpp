#include "process.h"

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* argumentStringOf(const char* commandLine) {
    const char* p = commandLine;
    while (isBlank(*p)) ++p;
    if (*p == '"') {
        // A quoted name ends at the closing quote, a tab or the end; the
        // closing quote belongs to the name.
        ++p;
        while (*p != '\0' && *p != '"' && *p != '\t') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p != '\0' && !isBlank(*p)) ++p;
    }
    while (isBlank(*p)) ++p;
    return p;
}
