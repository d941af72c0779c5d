// Runs the whole program on the scripted services and keeps what it did.
#pragma once

#include "app/runSequence.h"
#include "kit/hex.h"
#include "kit/processEnd.h"
#include "scriptedPlatform.h"

#include <string>
#include <utility>
#include <vector>

namespace scripted {

struct ProgramRun {
    int code;  // the exit status
    std::vector<Call> calls;
    HANDLE port;  // nullptr: never opened
    HANDLE file;
    Bytes toPort;
    Bytes toFile;
    Bytes received;  // every byte the program read
    int failableCalls;
    std::vector<std::string> notes;
};

inline ProgramRun runProgram(const std::string& arguments, Script script) {
    Session session(std::move(script));
    std::vector<char> writable(arguments.begin(), arguments.end());
    writable.push_back('\0');
    const int code = endCodeOf([&] { runPelikord(writable.data()); });
    return {code,
            session.calls(),
            session.port(),
            session.file(),
            session.writtenTo(session.port()),
            session.writtenTo(session.file()),
            session.received(),
            session.failableCalls(),
            session.notes()};
}

inline Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The run's calls of one service, in order.
inline std::vector<const Call*> callsOf(const ProgramRun& run, Service service) {
    std::vector<const Call*> found;
    for (const Call& call : run.calls)
        if (call.service == service) found.push_back(&call);
    return found;
}

using kit::hexOf;

// The calls, one line each, without the clock readings: "PurgeComm(port, 12)".
// A run of polls shows as one ReadFile; other repeated lines once, with "xN".
inline std::vector<std::string> storyOf(const ProgramRun& run) {
    std::vector<std::pair<std::string, int>> lines;
    for (const Call& call : run.calls) {
        if (call.service == Service::GetTickCount) continue;
        const std::string handle = call.handle == run.port ? "port" : call.handle == run.file ? "file" : "?";
        std::string line = nameOf(call.service);
        switch (call.service) {
        case Service::CreateFileA:
        case Service::MessageBoxA: line += "(" + call.text + ")"; break;
        case Service::PurgeComm:
        case Service::EscapeCommFunction: line += "(" + handle + ", " + std::to_string(call.value) + ")"; break;
        default: line += "(" + handle + ")";
        }
        if (!lines.empty() && lines.back().first == line)
            ++lines.back().second;
        else
            lines.emplace_back(line, 1);
    }
    std::vector<std::string> story;
    for (const auto& line : lines)
        story.push_back(line.second == 1 || line.first.rfind("ReadFile", 0) == 0
                            ? line.first
                            : line.first + " x" + std::to_string(line.second));
    return story;
}

}  // namespace scripted
