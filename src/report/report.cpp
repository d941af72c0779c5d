#include "report.h"

#include "../platform/ports.h"
#include "../records/records.h"
#include "commit.h"  // PELIKORD_COMMIT, which the build writes
#include "listing.h"
#include "notes.h"

#include <cstdio>
#include <string>

const char helpText[] =
    "Upotreba:\n"
    "Pelikord [PORT=xxx] [Baud=xxx] [Data=x] [Parity=x] [Stop=x] [RTS=xx] [DTR=xx]\n"
    "                 [Send=aabbcc...] [Start=ddeeff...] [End=gghhii...] [MaxBytes=xxx]\n"
    "                 [RunTime=xxx] [IdleTime=xxx] [File=ImeFajla] [/s] [/?]\n\n"
    "PRIMER               MOGUCE         PODRAZUMEVANA       OBJASNJENJE\n"
    "                             VREDNOSTI    VREDNOST\n"
    "PORT=COM2      COM1..COM8     COM1     Naziv komunikacionog porta\n"
    "Baud=2400          150..115200       9600       Brzina komunikacije (bps)\n"
    "Data=7                 5, 6, 7, 8             8             Broj DATA bitova\n"
    "Parity=O               O, E, M, N           N            Paritet (odd, even, mark, none)\n"
    "Stop=2                 1, 2                     1             Broj STOP bitova\n"
    "RTS=01               0, 1, 01, 10         10           Ponasanje RTS linije prilikom komunikacije\n"
    "DTR=1                 0, 1, 01, 10         10          Ponasanje DTR linije prilikom komunikacije\n"
    "Send=41540d0a  hex. bajtovi         nema      Bajtovi koji se salju kod pozivanja programa\n"
    "Start=0d0a           hex. bajtovi         nema      Bajtovi koji oznacavaju pocetak komunikacije\n"
    "End=4f4b0d0a     hex. bajtovi         nema      Bajtovi koji oznacavaju kraj komunikacije\n"
    "MaxBytes=6         0..100000000     nema      Maksimalan broj bajtova pre kraja rada\n"
    "RunTime=200      0..100000           1000       Maksimalno vreme rada programa u ms\n"
    "IdleTime=100       0..100000           500        Trajanje neaktivnosti na liniji u ms\n"
    "File=232.txt                              Pelikord.txt Naziv fajla u koji se upisuje rezultat\n"
    "/s                                                                   Program ne javlja nikakve poruke ili greske\n"
    "/?                                                                   Ispisuje HELP";

const char versionText[] =
    "pelikord " PELIKORD_VERSION PELIKORD_COMMIT "\n" PELIKORD_COPYRIGHT "; released under the MIT License.";

struct Message {
    int code;
    const char* format;  // filled with the code and, with %.*s, the detail
};

// A code added to the outcomes needs a row here, or it is shown as an unknown error. A format
// takes the code first and then, if it has %.*s, the detail; no other conversion would match the
// arguments.
static const Message messages[] = {
    {ERR_BAD_PARAMETER, "#%d - Pogresan parametar u komandnoj liniji: \"%.*s\""},
    {ERR_OPEN, "#%d - Greska pri otvaranju \"%.*s\""},
    {ERR_PORT_WRITE, "#%d - Greska pri kominikaciji"},
    {ERR_PORT_READ, "#%d - Greska pri kominikaciji"},
    {ERR_GET_STATE, "#%d - Greska pri kominikaciji"},
    {ERR_SET_STATE, "#%d - Greska pri kominikaciji"},
    {ERR_SET_TIMEOUTS, "#%d - Greska pri kominikaciji"},
    {ERR_FILE_WRITE, "#%d - Greska pri pisanju u datoteku"},
};

static const Message* messageFor(int code) {
    for (const Message& message : messages)
        if (message.code == code) return &message;
    return nullptr;
}

// The detail is shortened where needed so that the whole message, closing
// quote and terminator included, fits the buffer.
static void fillMessage(const char* format, int code, const char* detail, char* buffer) {
    if (detail == nullptr) detail = "";
    // Measures the message with an empty detail; a null buffer of size 0 makes snprintf only
    // count. Formats without %.*s ignore the extra arguments.
    const int fixedLength = std::snprintf(nullptr, 0, format, code, 0, "");
    // The 1 is for the terminator. For code 102 the fixed text is 30 characters, which leaves 2000
    // - 1 - 30 = 1969 for the detail.
    const int room = static_cast<int>(MESSAGE_CAPACITY) - 1 - fixedLength;
    // The precision cuts the detail and not the end of the message, so the closing quote survives
    // a very long word.
    std::snprintf(buffer, MESSAGE_CAPACITY, format, code, room, detail);
}

const char* buildMessage(int code, const char* detail, char* buffer) {
    // Help has no row in the table. It is copied through "%s", so a percent sign in the text would
    // be printed as it stands.
    if (code == CODE_HELP) {
        std::snprintf(buffer, MESSAGE_CAPACITY, "%s", helpText);
        return "Help";
    }
    const Message* message = messageFor(code);
    if (message == nullptr) return nullptr;
    fillMessage(message->format, code, detail, buffer);
    return "Error";
}

// The capture statuses run from 0 to STATUS_BYTE_LIMIT. No code below 0 is
// ever reported; one would turn into a large unsigned number, no status.
static bool isCaptureStatus(int code) { return static_cast<unsigned>(code) <= STATUS_BYTE_LIMIT; }

static void showMessage(int code, const char* detail) {
    // Codes 0 to 3 are results, not errors: they reach the caller as the exit status alone.
    if (isCaptureStatus(code)) return;
    char text[MESSAGE_CAPACITY];
    const char* caption = buildMessage(code, detail, text);
    // The buffer has not been written when the caption is null, so it must not be shown.
    if (caption == nullptr) {
        std::printf("#%d - Nepoznata greska\n", code);  // GCOVR_EXCL_BR_LINE: printf throws nothing
        return;
    }
    MessageBoxA(nullptr, text, caption, code == CODE_HELP ? MB_OK : MB_ICONEXCLAMATION);
}

// The failures a system call had a reason for, which the platform can name.
static bool isSystemFailure(int code) { return code >= ERR_OPEN && code <= ERR_FILE_WRITE; }

// Either handle may still be invalid, since a run can end before the port or the file is opened,
// for example on a bad parameter.
[[noreturn]] static void closeAndEnd(int code) {
    if (runState.portHandle != INVALID_HANDLE_VALUE) CloseHandle(runState.portHandle);
    if (runState.fileHandle != INVALID_HANDLE_VALUE) CloseHandle(runState.fileHandle);
    endProcess(code);
}

bool messagesShown() { return settings.silent == 0; }

void reportAndExit(int code, const char* detail, const char* reason) {
    if (messagesShown()) {
        showMessage(code, detail);
        if (reason != nullptr)
            noteLine("%s", reason);
        else if (isSystemFailure(code))
            noteLastFailure();
    }
    closeAndEnd(code);
}

// `note` is for a person at a prompt, after the answer.
[[noreturn]] static void answerAndExit(const char* text, const char* caption, const char* note = nullptr) {
    if (messagesShown()) {
        MessageBoxA(nullptr, text, caption, MB_OK);
        if (note != nullptr) noteLine("%s", note);
    }
    closeAndEnd(CODE_ANSWERED);
}

void reportHelpAndExit() { answerAndExit(helpText, "Help", "more in the manual page: man pelikord"); }

void reportVersionAndExit() { answerAndExit(versionText, "Version"); }

// The box ends the last line itself.
void reportPortsAndExit() { answerAndExit(portListing(serialPorts()).c_str(), "Ports"); }
