#include "samples.h"

#include <algorithm>

static std::vector<std::string> notes;

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

double millis(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

std::int64_t closedUs(const RunOutcome& run) {
    return run.session.closedAtUs != 0 ? run.session.closedAtUs : run.exitUs;
}

double cpuMillis(const RunOutcome& run) { return (run.userSeconds + run.systemSeconds) * 1000.0; }

void addCpu(Samples& samples, const RunOutcome& run) {
    samples.user.push_back(run.userSeconds);
    samples.system.push_back(run.systemSeconds);
    samples.wakeups.push_back(static_cast<double>(run.wakeups));
    ++samples.runs;
}

void addNote(const std::string& note) { notes.push_back(note); }

const std::vector<std::string>& allNotes() { return notes; }

void expectStatus(const Target& target, const std::string& figure, const RunOutcome& run, int wanted) {
    if (run.exitStatus == wanted) return;
    std::string output = run.output;
    for (char& c : output)
        if (c == '\n' || c == '|' || c == '\r') c = ' ';
    addNote(target.name + ", " + figure + ": exit status " + std::to_string(run.exitStatus) + " instead of " +
            std::to_string(wanted) + (output.empty() ? "" : "; it wrote: " + output));
}
