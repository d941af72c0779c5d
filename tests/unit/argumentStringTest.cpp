/*
 * Checks that the argument string is what remains after the program name, quoted or bare, and the
 * blanks behind it, with the rest left exactly as typed, trailing blanks included.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ArgumentString, ProgramNameAndBlanksAreCutOff) {
    struct Row {
        const char* commandLine;
        const char* arguments;
    };
    // A space inside quotes belongs to the name, but a tab ends even a quoted name, so the rest
    // then starts at "with tab".
    const Row rows[] = {
        {"pelikord.exe PORT=COM2 BAUD=2400", "PORT=COM2 BAUD=2400"},
        {"  \t pelikord.exe \t  /s  ", "/s  "},
        {"\"C:\\Program Files\\Pelikord\\pelikord.exe\" PORT=COM3", "PORT=COM3"},
        {"\"C:\\My Tools\\pelikord.exe\"PORT=COM3", "PORT=COM3"},
        {"\"unterminated name PORT=COM3", ""},
        {"\"name\twith tab\" X", "with tab\" X"},
        {"pelikord\tPORT=COM4", "PORT=COM4"},
        {"pelikord.exe", ""},
        {"", ""},
        {"   ", ""},
        {"\"\" PORT=COM5", "PORT=COM5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandLine);
        EXPECT_STREQ(argumentStringOf(row.commandLine), row.arguments);
    }
}

}  // namespace
