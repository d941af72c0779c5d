// Many captures at once: a fleet of programs started together, each against a
// device of its own, the programs held to one or two CPUs.
#pragma once

#include "runner.h"
#include "samples.h"

#include <sched.h>
#include <string>

// The fleets, by the name their samples' keys start with.
constexpr const char* FLEET_ON_TWO = "fleet";
constexpr const char* FLEET_ON_ONE = "one-core fleet";

// The keys of a fleet's samples, after its name.
constexpr const char* FLEET_PACED = " paced";  // the files identical
constexpr const char* FLEET_PACED_EXIT = " paced exit";
constexpr const char* FLEET_PACED_EXIT_MAX = " paced exit max";
constexpr const char* FLEET_PACED_CPU = " paced CPU";
constexpr const char* FLEET_SILENT_STOP = " silent stop";

// Where a fleet runs: its programs on the first CPUs the benchmark may use,
// its devices on the others; where there are no others, the devices share
// the programs' CPUs.
struct FleetCpus {
    cpu_set_t programs;
    cpu_set_t devices;
    bool shared;
};

// From the CPUs the calling thread may use, the first `programCpus` of them
// for the programs.
FleetCpus fleetCpus(int programCpus);

// In words, for the notes under the table.
std::string placementOf(const FleetCpus& cpus);

struct Fleet {
    std::string name;  // FLEET_ON_TWO or FLEET_ON_ONE
    int size;
    FleetCpus cpus;
};

// What every line of a fleet plays and runs.
struct FleetLine {
    std::string words;
    devsim::Script script;
    int exitStatus;  // the one every capture should end with
    double deadlineSeconds;
};

// Every line paced: whether each file is identical to what was sent; how long
// after the device's last byte the port closed, the fleet's median and its
// slowest; CPU per capture, the fleet's median. One sample each per call.
void measurePacedFleet(const Target& target, const FleetLine& line, const Fleet& fleet, Results& results);

// Every line silent: how far past `limitMs` the port closed, counted from the
// sent byte; the fleet's median.
void measureSilentFleet(const Target& target, const FleetLine& line, int limitMs, const Fleet& fleet, Results& results);
