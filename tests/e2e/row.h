// One row of the end-to-end table: the words the program is started with,
// the device it meets, and what must come of it. The columns every row has
// come first; the rarer expectations are set through the modifiers, one
// field each, and each is looked at by one check of the runner
// (e2eTest.cpp).
#pragma once

#include "devsim.h"
#include "kit/launcher.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using devsim::Bytes;

// A check of a row's own, given the run's directory and what the device saw.
using Check = std::function<void(const std::string& directory, const devsim::Session&)>;

struct Row {
    std::string name;
    // {PORT} stands for the device's port name, {PORT259} for it padded to 259
    // characters, {LINK} for a /dev/serial/by-id link to it (see LINK_NAME)
    std::string words;
    devsim::Script device;
    int status;
    std::optional<Bytes> file;  // the output file's content; nullopt: not looked at
    std::optional<Bytes> line;  // what the device received; nullopt: not looked at

    struct Rare {
        std::string fileName = "Pelikord.txt";
        // What it prints where the launcher shows it (stderr for errors,
        // stdout for help); {PORT} is the port upper-cased, {DEVICE} as
        // given, {MISSING} the missing port as tried.
        std::string message;
        std::size_t messageSize = 0;  // when set, the size of everything it printed
        bool silent = false;          // prints nothing at all
        bool neverOpens = false;      // the port is never opened
        double minCaptureMs = 0;      // program started to port closed, seen from the device
        double maxCaptureMs = 0;
        // Its CPU time beyond a run that captures nothing is a small share of
        // its length (the launcher's idleCpuShare): it sleeps while it waits.
        bool leavesCoreIdle = false;
        long wakesAtMost = 0;  // when set, its voluntary context switches at most: it sleeps until a byte or a limit
        std::string closedStreams;  // standard streams the program starts without ("2", "012")
        bool missingPort = false;
        bool portHeldByAnother = false;
        bool portForbidden = false;  // the device is root's and its group's, not the program user's
        // What the row needs of the build, and why (nullptr: the launcher's
        // reason says it all). Words only POSIX passes on unchanged are the
        // launcher's call.
        std::vector<std::pair<kit::Need, const char*>> needs;
        std::function<void(const std::string& directory)> prepare;
        Check check;
    } also;

    Row& fileNamed(std::string path) {
        also.fileName = std::move(path);
        return *this;
    }
    Row& message(std::string text) {
        also.message = std::move(text);
        return *this;
    }
    Row& messageSize(std::size_t size) {
        also.messageSize = size;
        return *this;
    }
    Row& silent() {
        also.silent = true;
        return *this;
    }
    Row& neverOpens() {
        also.neverOpens = true;
        return *this;
    }
    Row& capturesFor(double minMs, double maxMs) {
        also.minCaptureMs = minMs;
        also.maxCaptureMs = maxMs;
        return *this;
    }
    Row& leavesTheCoreIdle() {
        also.leavesCoreIdle = true;
        return needs(kit::Need::ownCpuTime);
    }
    Row& wakesAtMost(long times) {
        also.wakesAtMost = times;
        return needs(kit::Need::ownWakeups);
    }
    Row& closed(std::string streams) {
        also.closedStreams = std::move(streams);
        return needs(kit::Need::linuxFiles, "starts the program with standard streams closed");
    }
    Row& missingPort() {
        also.missingPort = true;
        return *this;
    }
    Row& portHeldByAnother() {
        also.portHeldByAnother = true;
        return needs(kit::Need::exclusivePorts);
    }
    Row& portForbidden() {
        also.portForbidden = true;
        return needs(kit::Need::linuxFiles, "runs the program as an ordinary user");
    }
    Row& needs(kit::Need need, const char* why = nullptr) {
        also.needs.emplace_back(need, why);
        return *this;
    }
    Row& existing(std::string path, std::string content);
    Row& existingFolder(std::string folder);
    Row& check(Check c) {
        also.check = std::move(c);
        return *this;
    }
};

// Failures name the row, not its bytes.
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The table (rows.cpp).
std::vector<Row> rows();

// Where {LINK} points from the run's directory.
extern const std::string LINK_NAME;

Bytes counting(std::size_t count);
std::string upperCased(std::string name);

// The devices the rows play: streams `stream` once it has received the
// trigger "G", at `rate` bytes a second (0: as fast as the line takes them).
devsim::Script streamingOnG(Bytes stream, long rate = 0);

}  // namespace e2e
