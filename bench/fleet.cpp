#include "fleet.h"

#include <algorithm>
#include <memory>
#include <vector>

// The CPUs of a set as ranges, "2–14" or "0, 3–5".
static std::string cpuList(const cpu_set_t& set) {
    std::string text;
    int cpu = 0;
    while (cpu < CPU_SETSIZE) {
        if (!CPU_ISSET(cpu, &set)) {
            ++cpu;
            continue;
        }
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(cpu) + (last > cpu ? "–" + std::to_string(last) : "");
        cpu = last + 1;
    }
    return (CPU_COUNT(&set) == 1 ? "CPU " : "CPUs ") + text;
}

FleetCpus fleetCpus(int programCpus) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    FleetCpus cpus{};
    CPU_ZERO(&cpus.programs);
    CPU_ZERO(&cpus.devices);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, taken++ < programCpus ? &cpus.programs : &cpus.devices);
    }
    cpus.shared = CPU_COUNT(&cpus.devices) == 0;
    if (cpus.shared) cpus.devices = cpus.programs;
    return cpus;
}

std::string placementOf(const FleetCpus& cpus) {
    const std::string programs = "the programs on " + cpuList(cpus.programs);
    if (cpus.shared) return programs + ", the devices sharing them (the benchmark may use no other CPU)";
    return programs + ", the devices on " + cpuList(cpus.devices);
}

namespace {
// The programs inherit the CPUs of the thread that starts them: it keeps to
// theirs while it does.
class StartingOn {
public:
    explicit StartingOn(const cpu_set_t& cpus) {
        sched_getaffinity(0, sizeof own_, &own_);
        sched_setaffinity(0, sizeof cpus, &cpus);
    }
    ~StartingOn() { sched_setaffinity(0, sizeof own_, &own_); }
    StartingOn(const StartingOn&) = delete;
    StartingOn& operator=(const StartingOn&) = delete;

private:
    cpu_set_t own_{};
};
}  // namespace

// Every device plays before the first program starts; then all the programs
// start, and only then is any awaited.
static std::vector<RunOutcome> runFleet(const Target& target, const FleetLine& line, const Fleet& fleet) {
    std::vector<std::unique_ptr<DeviceRun>> runs;
    runs.reserve(static_cast<std::size_t>(fleet.size));
    for (int i = 0; i < fleet.size; ++i)
        runs.push_back(std::make_unique<DeviceRun>(target, line.script, &fleet.cpus.devices));
    {
        const StartingOn programCpus(fleet.cpus.programs);
        for (const auto& run : runs) run->start(line.words);
    }
    std::vector<RunOutcome> outcomes;
    outcomes.reserve(runs.size());
    for (const auto& run : runs) outcomes.push_back(run->finish(line.deadlineSeconds));
    return outcomes;
}

// One note for the captures that ended otherwise, with what the first wrote.
static void expectStatuses(const Target& target, const std::string& figure, const std::vector<RunOutcome>& runs,
                           int wanted) {
    const auto otherwise = [wanted](const RunOutcome& run) { return run.exitStatus != wanted; };
    const auto first = std::find_if(runs.begin(), runs.end(), otherwise);
    if (first == runs.end()) return;
    const auto count = std::count_if(runs.begin(), runs.end(), otherwise);
    expectStatus(target, figure + " (" + std::to_string(count) + " of " + std::to_string(runs.size()) + " captures)",
                 *first, wanted);
}

// A capture's median user and system seconds stand for the fleet's.
static void addFleetCpu(Samples& samples, const std::vector<RunOutcome>& runs) {
    std::vector<double> user, system, wakeups;
    for (const RunOutcome& run : runs) {
        user.push_back(run.userSeconds);
        system.push_back(run.systemSeconds);
        wakeups.push_back(static_cast<double>(run.wakeups));
    }
    samples.user.push_back(spreadOf(user).median);
    samples.system.push_back(spreadOf(system).median);
    samples.wakeups.push_back(spreadOf(wakeups).median);
}

static void addRound(Samples& samples, double value, const std::vector<RunOutcome>& runs) {
    samples.values.push_back(value);
    addFleetCpu(samples, runs);
    ++samples.runs;
}

static void addIdentical(Samples& samples, const devsim::Bytes& sent, const std::vector<RunOutcome>& runs) {
    samples.identical += static_cast<int>(
        std::count_if(runs.begin(), runs.end(), [&sent](const RunOutcome& run) { return run.file == sent; }));
    samples.runs += static_cast<int>(runs.size());
    addFleetCpu(samples, runs);
}

static void noteMissing(const Target& target, const std::string& what, std::size_t missing, std::size_t size) {
    if (missing == 0) return;
    addNote(target.name + ", " + what + ": " + std::to_string(missing) + " of " + std::to_string(size) + " captures");
}

void measurePacedFleet(const Target& target, const FleetLine& line, const Fleet& fleet, Results& results) {
    const std::vector<RunOutcome> runs = runFleet(target, line, fleet);
    expectStatuses(target, fleet.name + ", paced", runs, line.exitStatus);
    addIdentical(results[fleet.name + FLEET_PACED][target.name], line.script.stream, runs);
    std::vector<double> exits, cpu;
    for (const RunOutcome& run : runs) {
        cpu.push_back(cpuMillis(run));
        if (run.session.lastSentUs != 0) exits.push_back(millis(closedUs(run) - run.session.lastSentUs));
    }
    noteMissing(target, fleet.name + ", paced: the device sent nothing", runs.size() - exits.size(), runs.size());
    addRound(results[fleet.name + FLEET_PACED_CPU][target.name], spreadOf(cpu).median, runs);
    if (exits.empty()) return;
    const Spread exit = spreadOf(exits);
    addRound(results[fleet.name + FLEET_PACED_EXIT][target.name], exit.median, runs);
    addRound(results[fleet.name + FLEET_PACED_EXIT_MAX][target.name], exit.max, runs);
}

void measureSilentFleet(const Target& target, const FleetLine& line, int limitMs, const Fleet& fleet,
                        Results& results) {
    const std::vector<RunOutcome> runs = runFleet(target, line, fleet);
    expectStatuses(target, fleet.name + ", silent", runs, line.exitStatus);
    std::vector<double> past;
    for (const RunOutcome& run : runs)
        if (run.session.firstReceivedUs != 0)
            past.push_back(millis(closedUs(run) - run.session.firstReceivedUs) - limitMs);
    noteMissing(target, fleet.name + ", silent: the device never received the sent byte", runs.size() - past.size(),
                runs.size());
    if (!past.empty()) addRound(results[fleet.name + FLEET_SILENT_STOP][target.name], spreadOf(past).median, runs);
}
