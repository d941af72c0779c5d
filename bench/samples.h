// The figures of a benchmark run as they are gathered: every value of each
// figure for each target, and notes on what went wrong.
#pragma once

#include "runner.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Every value of one figure for one target, with the CPU time and the
// wakeups of each run.
struct Samples {
    std::vector<double> values;
    std::vector<double> user;
    std::vector<double> system;
    std::vector<double> wakeups;
    int identical = 0;
    int runs = 0;
};

using Results = std::map<std::string, std::map<std::string, Samples>>;  // figure -> target -> samples

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spreadOf(std::vector<double> values);

double millis(std::int64_t micros);

// When the device saw the port closed; the process end if it never did.
std::int64_t closedUs(const RunOutcome& run);

// The run's user and system seconds, user + system in milliseconds.
double cpuMillis(const RunOutcome& run);

void addCpu(Samples& samples, const RunOutcome& run);

// A line for the notes under the table.
void addNote(const std::string& note);
const std::vector<std::string>& allNotes();

// Notes a run that ended with another status than `wanted`, with what it wrote.
void expectStatus(const Target& target, const std::string& figure, const RunOutcome& run, int wanted);
