// pelikord-devsim: plays a scripted serial device on a pseudo-terminal.
// Prints the device path (give it as PORT=...) on the first line, then serves
// one session after another until interrupted (or one, with --once).
#include "devsim.h"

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
            // Takes the argument after the option and moves `i` onto it, so the loop does not read
            // it as an option. Call it once per option, as each call uses up one argument.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--reply") {
                const std::string rule = value();
                // Splits at the first equals sign: 4154=4F4B answers 41 54 with 4F 4B. A rule with
                // an empty WHEN never fires.
                const std::size_t equals = rule.find('=');
                if (equals == std::string::npos) throw std::invalid_argument("--reply needs WHEN=ANSWER");
                script.replies.push_back(
                    {devsim::hexBytes(rule.substr(0, equals)), devsim::hexBytes(rule.substr(equals + 1))});
            } else if (option == "--stream") {
                script.stream = devsim::hexBytes(value());
            } else if (option == "--on") {
                script.streamTrigger = devsim::hexBytes(value());
            } else if (option == "--delay") {
                script.streamDelayMs = std::stoi(value());
            } else if (option == "--rate") {
                script.streamRate = std::stol(value());
            } else if (option == "--repeat") {
                script.repeatStream = true;
            } else if (option == "--burst") {
                const std::string burst = value();
                // stoi stops at the colon, so 64:20 gives 64 bytes here and, from behind the
                // colon, 20 ms below.
                script.burstBytes = std::stoi(burst);
                script.burstPauseMs = std::stoi(burst.substr(burst.find(':') + 1));
            } else if (option == "--close-after") {
                script.closeAfterMs = std::stoi(value());
            } else if (option == "--once") {
                once = true;
            } else if (option == "--log") {
                log = true;
            } else {
                // Help that was asked for is normal output with status 0; an unknown option is an
                // error with status 2.
                std::fputs(usage, option == "--help" ? stdout : stderr);
                return option == "--help" ? 0 : 2;
            }
        }
        // Installed before the path is printed, so whoever has read the path can already stop the
        // program cleanly.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        devsim::PtyDevice device;
        std::printf("%s\n", device.path().c_str());
        // Output to a pipe is buffered; without the flush a script waiting for the path would not
        // get it while the device waits for an opening.
        std::fflush(stdout);
        do {
            const devsim::Session session = device.play(script, stopRequested);
            // A stop while still waiting for an opening gives an empty session, which is not worth
            // printing.
            if (log && session.portOpened) {
                printBytes("received", session.received);
                printBytes("sent", session.sent);
                std::fflush(stdout);
            }
            // play() has closed the pseudo-terminal for good, so this device cannot serve another
            // session.
            if (session.deviceVanished) break;
        } while (!once && !stopRequested);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelikord-devsim: %s\n", error.what());
        return 2;
    }
    return 0;
}
