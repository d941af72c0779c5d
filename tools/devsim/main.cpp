// pelikord-devsim: plays a scripted serial device on a pseudo-terminal.
// Prints the device path (give it as PORT=...) on the first line, then serves
// one session after another until interrupted (or one, with --once).
#include "devsim.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

// Turns the options into one script, creates one pseudo-terminal and plays the script anew for
// each opening of it. SIGINT and SIGTERM only set this flag, which both play() and the session
// loop watch, so a stop ends the current session in the normal way. Bad option values and a device
// that cannot be created arrive as exceptions and end the program with status 2.
static std::atomic<bool> stopRequested{false};

static void onSignal(int) { stopRequested = true; }

static const char usage[] =
    "usage: pelikord-devsim [options]\n"
    "  --reply WHEN=ANSWER   answer the hex bytes ANSWER whenever the received bytes end with WHEN\n"
    "  --stream HEX          send HEX once the port is open\n"
    "  --on HEX              start the stream only when the received bytes end with HEX\n"
    "  --delay MS            wait MS before the stream starts (default 100)\n"
    "  --rate BYTES_PER_S    pace the stream (default: as fast as the line takes it)\n"
    "  --repeat              send the stream again and again until the port closes\n"
    "  --burst N:MS          pause MS after every N bytes of the stream\n"
    "  --close-after MS      vanish MS after the device fell silent\n"
    "  --once                serve one session, then exit\n"
    "  --log                 print what each session received and sent\n";

// What a bad value of OPTION is told: what the option takes, and the value.
static std::invalid_argument refused(const std::string& option, const char* takes, const std::string& text) {
    return std::invalid_argument(option + " needs " + takes + ", not \"" + text + "\"");
}

// Reads TEXT as a whole number from LEAST up to INT_MAX, digits only.
static bool readWholeNumber(const std::string& text, int least, int& number) {
    long long read = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || read > INT_MAX) return false;
        read = read * 10 + (c - '0');
    }
    if (text.empty() || read < least || read > INT_MAX) return false;
    number = static_cast<int>(read);
    return true;
}

static int wholeNumber(const std::string& option, const std::string& text, int least, const char* takes) {
    int number = 0;
    if (!readWholeNumber(text, least, number)) throw refused(option, takes, text);
    return number;
}

static devsim::Bytes hexValue(const std::string& option, const std::string& text, const char* takes) {
    try {
        return devsim::hexBytes(text);
    } catch (const std::invalid_argument&) {
        throw refused(option, takes, text);
    }
}

static const char milliseconds[] = "a number of milliseconds";
static const char hexadecimal[] = "hexadecimal bytes, two digits each";
static const char rule[] = "WHEN=ANSWER, both hexadecimal bytes, two digits each";
static const char burstPattern[] = "N:MS, a positive number of bytes and a number of milliseconds";

static void printBytes(const char* label, const devsim::Bytes& bytes) {
    std::printf("%s (%zu bytes):", label, bytes.size());
    for (const std::uint8_t b : bytes) std::printf(" %02X", b);
    std::printf("\n");
}

int main(int argc, char** argv) {
    devsim::Script script;
    bool once = false;
    bool log = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--reply") {
                const std::string given = value();
                const std::size_t equals = given.find('=');
                if (equals == std::string::npos) throw refused(option, rule, given);
                script.replies.push_back({hexValue(option, given.substr(0, equals), rule),
                                          hexValue(option, given.substr(equals + 1), rule)});
            } else if (option == "--stream") {
                script.stream = hexValue(option, value(), hexadecimal);
            } else if (option == "--on") {
                script.streamTrigger = hexValue(option, value(), hexadecimal);
            } else if (option == "--delay") {
                script.streamDelayMs = wholeNumber(option, value(), 0, milliseconds);
            } else if (option == "--rate") {
                script.streamRate = wholeNumber(option, value(), 1, "a positive number of bytes per second");
            } else if (option == "--repeat") {
                script.repeatStream = true;
            } else if (option == "--burst") {
                const std::string given = value();
                const std::size_t colon = given.find(':');
                if (colon == std::string::npos || !readWholeNumber(given.substr(0, colon), 1, script.burstBytes) ||
                    !readWholeNumber(given.substr(colon + 1), 0, script.burstPauseMs))
                    throw refused(option, burstPattern, given);
            } else if (option == "--close-after") {
                script.closeAfterMs = wholeNumber(option, value(), 0, milliseconds);
            } else if (option == "--once") {
                once = true;
            } else if (option == "--log") {
                log = true;
            } else if (option == "--help") {
                std::fputs(usage, stdout);
                return 0;
            } else {
                std::fprintf(stderr, "pelikord-devsim: unknown option \"%s\"\n", option.c_str());
                std::fputs(usage, stderr);
                return 2;
            }
        }
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        devsim::PtyDevice device;
        std::printf("%s\n", device.path().c_str());
        std::fflush(stdout);
        do {
            const devsim::Session session = device.play(script, stopRequested);
            if (log && session.portOpened) {
                printBytes("received", session.received);
                printBytes("sent", session.sent);
                std::fflush(stdout);
            }
            if (session.deviceVanished) break;
        } while (!once && !stopRequested);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelikord-devsim: %s\n", error.what());
        return 2;
    }
    return 0;
}
