// Feeds arbitrary argument strings through the parser and the message
// builder. Every input has to end with settings, with the help (10), with
// an answer to --help, --version or --list (0) or with a bad parameter
// (101); anything else, and any sanitizer report, is a find.
#include "cmdline/cmdline.h"
#include "platform/names.h"
#include "platform/ports.h"
#include "records/records.h"
#include "report/notes.h"
#include "report/report.h"

#include "kit/formatted.h"
#include "kit/processEnd.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ShownBox {
    int count = 0;
    std::string text;
    std::string caption;
    UINT style = 0;
};

ShownBox shown;
std::vector<std::string> notes;  // the lines for a person, as noteLine got them

[[noreturn]] void fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "argumentFuzz: %s\ninput (%zu bytes): %s\n", what, input.size(), input.c_str());
    std::abort();
}

void require(bool holds, const char* what, const std::string& input) {
    if (!holds) fail(what, input);
}

std::string upperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool terminatedWithin(const char* name) { return std::memchr(name, '\0', NAME_CAPACITY) != nullptr; }

bool isTime(std::int32_t time) { return time != 0 && time <= TIME_MAX; }

void checkSettings(const std::string& input) {
    require(shown.count == 0, "settings, yet a box was shown", input);
    require(settings.baud >= BAUD_MIN && settings.baud <= BAUD_MAX, "baud out of range", input);
    require(settings.dataBits >= DATA_BITS_MIN && settings.dataBits <= DATA_BITS_MAX, "data bits out of range", input);
    require(settings.parity <= MARKPARITY, "parity out of range", input);
    require(settings.stopBits == ONESTOPBIT || settings.stopBits == TWOSTOPBITS, "stop bits out of range", input);
    require(isTime(settings.runTime) && isTime(settings.idleTime), "time out of range", input);
    require(settings.maxBytes <= MAX_BYTES_MAX, "byte limit out of range", input);
    for (const ByteSequence* sequence : {&settings.sendSeq, &settings.startSeq, &settings.endSeq})
        require(sequence->length <= SEQUENCE_CAPACITY, "sequence longer than its array", input);
    require(terminatedWithin(settings.portName) && terminatedWithin(settings.fileName), "name not terminated", input);
    require(settings.rtsMode <= 3 && settings.dtrMode <= 3, "line mode out of range", input);
    require(settings.rtsDuring == (settings.rtsMode & 1) && settings.dtrDuring == (settings.dtrMode & 1),
            "line level while in use does not follow the mode", input);
    require(settings.silent == 0 || settings.silent == 1, "silent flag out of range", input);
}

// Unless silent, each word passed over is named, then each value lowered,
// and the default port last when no PORT was given; nothing else.
void checkNotes(const std::string& input, const std::string& upperInput) {
    if (settings.silent != 0) {
        require(notes.empty(), "silent, yet a note", input);
        return;
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::string& note = notes[i];
        if (note.rfind("no PORT given: using ", 0) == 0) {
            require(i + 1 == notes.size(), "the default port is not the last note", input);
            continue;
        }
        if (note.rfind("only the first 40 of the ", 0) == 0) {
            require(settings.sendSeq.length > 40, "SEND's cut noted, yet it has no more than 40 bytes", input);
            continue;
        }
        const bool lowered = note.rfind("lowered \"", 0) == 0;
        const std::size_t end = note.rfind(lowered ? "\" to " : "\": ");
        require((lowered || note.rfind("ignored \"", 0) == 0) && end != std::string::npos, "a note of another form",
                input);
        const std::string word = note.substr(9, end - 9);
        require(!word.empty() && word.find(' ') == std::string::npos && upperInput.find(word) != std::string::npos,
                "a note names no word of the input", input);
    }
}

// The program's own help words end with 10; --help, --version and --list
// with 0.
void checkHelp(const std::string& input, int outcome) {
    if (settings.silent != 0) {
        require(shown.count == 0, "silent help showed a box", input);
        return;
    }
    require(shown.count == 1 && shown.style == MB_OK, "help box missing", input);
    const bool help = shown.caption == "Help" && shown.text == helpText;
    require(help || outcome == CODE_ANSWERED, "only help ends with 10", input);
    require(help || (shown.caption == "Version" && shown.text == versionText) ||
                (shown.caption == "Ports" && shown.text == "no serial ports found"),
            "help box text differs", input);
}

// The detail is a word of the upper-cased input, one with '=' in it, or the
// start of one where the message would outgrow its buffer.
void checkBadParameter(const std::string& input, const std::string& upperInput) {
    if (settings.silent != 0) {
        require(shown.count == 0, "silent failure showed a box", input);
        return;
    }
    static const std::string prefix = "#101 - Pogresan parametar u komandnoj liniji: \"";
    require(shown.count == 1 && shown.caption == "Error" && shown.style == MB_ICONEXCLAMATION, "error box missing",
            input);
    const std::string& text = shown.text;
    require(text.size() < MESSAGE_CAPACITY, "message does not fit its buffer", input);
    require(text.compare(0, prefix.size(), prefix) == 0 && text.back() == '"', "message has the wrong frame", input);
    const std::string word = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    const bool cut = text.size() == MESSAGE_CAPACITY - 1;
    require((cut || word.find('=') != std::string::npos) && word.find(' ') == std::string::npos, "detail is not a word",
            input);
    require(upperInput.find(word) != std::string::npos, "detail is not from the input", input);
}

// The builder on its own: a port name and the whole input as details, into
// a buffer of exactly the message capacity.
void checkBuilder(const std::string& input) {
    const std::unique_ptr<char[]> buffer(new char[MESSAGE_CAPACITY]);
    require(buildMessage(ERR_OPEN, settings.portName, buffer.get()) != nullptr, "no message for 102", input);
    require(std::string(buffer.get()) == "#102 - Greska pri otvaranju \"" + std::string(settings.portName) + "\"",
            "102 message differs", input);
    require(buildMessage(ERR_BAD_PARAMETER, input.c_str(), buffer.get()) != nullptr, "no message for 101", input);
    const std::size_t length = std::strlen(buffer.get());
    require(length < MESSAGE_CAPACITY && buffer[length - 1] == '"', "long 101 message overflows", input);
}

}  // namespace

// The platform's box and handle calls, as the parser may reach them.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    ++shown.count;
    shown.text = text;
    shown.caption = caption;
    shown.style = style;
    return IDOK;
}

BOOL CloseHandle(HANDLE) {
    std::fprintf(stderr, "argumentFuzz: a handle was closed during parsing\n");
    std::abort();
}

void noteLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    notes.push_back(kit::formatted(format, arguments));
    va_end(arguments);
}

void noteLastFailure() {
    std::fprintf(stderr, "argumentFuzz: a system failure was told during parsing\n");
    std::abort();
}

const char* deviceNameOf(const char* name) { return name; }
void endIfStopped() {}
std::vector<SerialPort> serialPorts() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments never hold a zero byte: the string ends at the first one.
    const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const std::string upperInput = upperCased(input);
    // Exactly as long as the input, so that a read or write past it is caught.
    const std::unique_ptr<char[]> text(new char[input.size() + 1]);
    std::memcpy(text.get(), input.c_str(), input.size() + 1);

    shown = ShownBox{};
    notes.clear();
    setDefaults();
    const int outcome = endCodeOf([&] { parseCommandLine(text.get()); });

    if (outcome == -1) {
        checkSettings(input);
        checkNotes(input, upperInput);
        checkBuilder(input);
    } else if (outcome == CODE_HELP || outcome == CODE_ANSWERED) {
        checkHelp(input, outcome);
    } else if (outcome == ERR_BAD_PARAMETER) {
        checkBadParameter(input, upperInput);
    } else {
        fail("ended with an outcome other than 0, 10 or 101", input);
    }
    return 0;
}
