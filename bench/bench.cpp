// pelikord-bench: measures builds of the program against a simulated device
// on a pseudo-terminal and prints a Markdown table of medians with min and max.
//
//   pelikord-bench --build native=build/native/pelikord [--build windows64=pelikord.exe]
//                  [--runs N] [--paced-seconds S] [--throughput-bytes N] [--count-syscalls N]
//                  [--fleet N] [--values FILE]
//                  [--wine-program pelikord.exe --wine-reference pelikord-reference.exe --wineserver PID]
//
// --fleet N (default 16, 0: none) also runs N captures at once, native builds
// and the reference reader, the programs held to two CPUs, then to one
// (fleet.h).
//
// --wine-program and its companions add the Wine section (wine.h): that
// pelikord.exe and the Windows reference reader under Wine, PID the running
// wineserver of their prefix.
//
// --values writes every figure as a line of tab-separated values (name,
// build, median, min, max, met), from which scripts/bench fills in the
// figures quoted in the documents.
//
// A build whose name starts with "windows" runs under Wine (PELIKORD_WINE,
// default "wine"; WINEPREFIX as set). The reference reader runs beside them.
#include "app/runSequence.h"
#include "fleet.h"
#include "lines.h"
#include "reference.h"
#include "runner.h"
#include "samples.h"
#include "syscalls.h"
#include "wine.h"

#include "kit/environment.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

constexpr int IDLE_LIMIT_MS = 200;
constexpr int RUN_LIMIT_MS = 300;
constexpr int LIMIT_EXIT_MS = 200;       // RUNTIME and IDLETIME of the whole-process stop
constexpr int SILENT_WAKEUPS_MS = 2000;  // RUNTIME of the silent capture whose wakeups are counted
constexpr int FAR_IDLE_MS = 5000;        // an idle time that a silent capture's run time ends first

// Many captures on a small PC, then on the smallest.
struct FleetKind {
    const char* name;
    int programCpus;
};
static const FleetKind FLEET_KINDS[] = {{FLEET_ON_TWO, 2}, {FLEET_ON_ONE, 1}};

struct Options {
    std::vector<Target> builds;
    int runs = 5;
    int pacedSeconds = 2;
    long throughputBytes = 1048576;
    long syscallBytes = 0;   // 0: system calls are not counted
    int fleetSize = 16;      // 0: no fleet
    std::string valuesFile;  // where the figures go as tab-separated values
    std::optional<WineSection> wine;
};

static void measureThroughput(const Target& target, const Options& options, Results& results) {
    devsim::Script script;
    script.stream = patternBytes(static_cast<std::size_t>(options.throughputBytes));
    triggered(script);
    const std::string count = std::to_string(options.throughputBytes);
    const RunOutcome run =
        runAgainstDevice(target, "SEND=00 MAXBYTES=" + count + " IDLETIME=5000 RUNTIME=600000", script, 900);
    expectStatus(target, "throughput", run, 3);
    const double seconds = static_cast<double>(closedUs(run) - run.session.firstReceivedUs) / 1e6;
    Samples& samples = results["throughput"][target.name];
    samples.values.push_back(static_cast<double>(options.throughputBytes) / seconds);
    samples.identical += run.file == script.stream ? 1 : 0;
    addCpu(samples, run);
}

static void measurePaced(const Target& target, bool reference, const Options& options, Results& results) {
    const devsim::Script script = pacedScript(options.pacedSeconds);
    const RunOutcome run = runAgainstDevice(target, pacedWords(options.pacedSeconds, reference), script,
                                            pacedDeadline(options.pacedSeconds));
    expectStatus(target, "paced", run, 3);
    Samples& samples = results["paced"][target.name];
    samples.identical += run.file == script.stream ? 1 : 0;
    addCpu(samples, run);
    Samples& cpu = results["paced CPU"][target.name];
    cpu.values.push_back(cpuMillis(run));
    addCpu(cpu, run);
}

// How far past the limit the capture ended, seen from the device: from the
// one byte the program sends, which starts its timers, to the closing of the
// port; and from the opening of the port, less the settle delay.
static void addPastLimit(const std::string& figure, const Target& target, const RunOutcome& run, int limitMs,
                         Results& results) {
    if (run.session.firstReceivedUs == 0) {
        addNote(target.name + ", " + figure + ": the device never received the sent byte");
        return;
    }
    Samples& fromSending = results[figure][target.name];
    fromSending.values.push_back(millis(closedUs(run) - run.session.firstReceivedUs) - limitMs);
    addCpu(fromSending, run);
    Samples& fromOpening = results[figure + " from opening"][target.name];
    fromOpening.values.push_back(millis(closedUs(run) - run.session.openedAtUs) - SETTLE_DELAY_MS - limitMs);
    addCpu(fromOpening, run);
}

// The reference reader, which has no idle time, waits as long for its run time.
static std::string idleStopWords(bool reference) {
    const std::string limit = std::to_string(IDLE_LIMIT_MS);
    return reference ? "SEND=00 RUNTIME=" + limit : "SEND=00 IDLETIME=" + limit + " RUNTIME=5000";
}

static void measureIdleStop(const Target& target, Results& results) {
    const devsim::Script silent;
    const RunOutcome run = runAgainstDevice(target, idleStopWords(false), silent, 60);
    expectStatus(target, "idle stop", run, 1);
    addPastLimit("idle stop", target, run, IDLE_LIMIT_MS, results);
}

static void measureRunStop(const Target& target, Results& results) {
    devsim::Script bursts;
    bursts.stream = patternBytes(4096);
    bursts.repeatStream = true;
    bursts.burstBytes = 64;
    bursts.burstPauseMs = 2;
    // From the sent byte on: a stream that began before the port was set up
    // would come back as the terminal's echo.
    bursts.streamTrigger = {0x00};
    bursts.streamDelayMs = 0;
    const RunOutcome run =
        runAgainstDevice(target, "SEND=00 RUNTIME=" + std::to_string(RUN_LIMIT_MS) + " IDLETIME=5000", bursts, 60);
    expectStatus(target, "run-time stop", run, 1);
    addPastLimit("run-time stop", target, run, RUN_LIMIT_MS, results);
}

// AT CR LF answered at once with OK CR LF, the end marker. The reference
// sends the same and records the four bytes of the answer.
static void measureStartUp(const Target& target, bool reference, Results& results) {
    devsim::Script modem;
    modem.replies.push_back({devsim::hexBytes("41540D0A"), devsim::hexBytes("4F4B0D0A")});
    const std::string words = reference ? "SEND=41540D0A MAXBYTES=4" : "SEND=41540D0A END=4F4B0D0A RUNTIME=5000";
    const RunOutcome run = runAgainstDevice(target, words, modem, 60);
    expectStatus(target, "start-up", run, reference ? 3 : 2);
    const double settle = reference ? 0 : SETTLE_DELAY_MS;
    Samples& exit = results["exit"][target.name];
    exit.values.push_back(millis(run.exitUs - run.spawnUs) - settle);
    addCpu(exit, run);
    if (run.session.firstReceivedUs == 0) {
        addNote(target.name + ", start-up: the device never received the sent bytes");
        return;
    }
    Samples& first = results["first byte"][target.name];
    first.values.push_back(millis(run.session.firstReceivedUs - run.spawnUs) - settle);
    addCpu(first, run);
    // Where the start-up goes: up to the opening of the port (seen to within
    // the device's 0.5 ms look-outs), then from there to the first byte.
    if (!reference) {
        Samples& opening = results["opening"][target.name];
        opening.values.push_back(millis(run.session.openedAtUs - run.spawnUs));
        addCpu(opening, run);
        Samples& toFirstByte = results["opening to first byte"][target.name];
        toFirstByte.values.push_back(millis(run.session.firstReceivedUs - run.session.openedAtUs) - SETTLE_DELAY_MS);
        addCpu(toFirstByte, run);
    }
}

// A silent device and a time limit, timed as a user times the command: from
// the process start to its end. The reference blocks in poll() for as long.
static void measureLimitExit(const Target& target, bool reference, Results& results) {
    const std::string limit = std::to_string(LIMIT_EXIT_MS);
    const RunOutcome run =
        runAgainstDevice(target, reference ? "RUNTIME=" + limit : "RUNTIME=" + limit + " IDLETIME=" + limit, {}, 60);
    expectStatus(target, "time-limit exit", run, 1);
    const double wholeMs = millis(run.exitUs - run.spawnUs);
    Samples& whole = results["limit exit from launch"][target.name];
    whole.values.push_back(wholeMs);
    addCpu(whole, run);
    Samples& afterLimit = results["limit exit"][target.name];
    afterLimit.values.push_back(wholeMs - (reference ? 0 : SETTLE_DELAY_MS) - LIMIT_EXIT_MS);
    addCpu(afterLimit, run);
    Samples& cpu = results["limit exit CPU"][target.name];
    cpu.values.push_back(cpuMillis(run));
    addCpu(cpu, run);
}

// A silent device for 2 s: how often the capture woke, as the process's
// context switches. The reference blocks in poll() for as long.
static void measureSilentWakeups(const Target& target, bool reference, Results& results) {
    const std::string runTime = "RUNTIME=" + std::to_string(SILENT_WAKEUPS_MS);
    const std::string words = reference ? runTime : runTime + " IDLETIME=" + std::to_string(FAR_IDLE_MS);
    const RunOutcome run = runAgainstDevice(target, words, {}, 60);
    expectStatus(target, "silent wakeups", run, 1);
    Samples& samples = results["silent wakeups"][target.name];
    samples.values.push_back(static_cast<double>(run.wakeups));
    addCpu(samples, run);
}

// What starting and ending a process costs with this build: a help request,
// which opens no port; the reference fails at once to open its missing port.
static void measureBareStart(const Target& target, bool reference, Results& results) {
    const RunOutcome run = runWithoutDevice(target, reference ? "PORT=/nonexistent" : "/s /?", 60);
    expectStatus(target, "help request", run, reference ? 102 : 10);
    Samples& samples = results["bare start"][target.name];
    samples.values.push_back(millis(run.exitUs - run.spawnUs));
    addCpu(samples, run);
}

// The same lines as the paced and idle-stop runs, a fleet of them at once.
static void measureFleet(const Target& target, bool reference, const Options& options, const Fleet& fleet,
                         Results& results) {
    const FleetLine paced{pacedWords(options.pacedSeconds, reference), pacedScript(options.pacedSeconds), 3,
                          pacedDeadline(options.pacedSeconds)};
    measurePacedFleet(target, paced, fleet, results);
    const FleetLine silent{idleStopWords(reference), {}, 1, 60};
    measureSilentFleet(target, silent, IDLE_LIMIT_MS, fleet, results);
}

using Fleets = std::vector<Fleet>;

static void measureBuild(const Target& build, const Options& options, const Fleets& fleets, Results& results) {
    std::cerr << "  " << build.name << ": throughput" << std::flush;
    measureThroughput(build, options, results);
    std::cerr << ", paced" << std::flush;
    measurePaced(build, false, options, results);
    std::cerr << ", idle stop" << std::flush;
    measureIdleStop(build, results);
    std::cerr << ", run-time stop" << std::flush;
    measureRunStop(build, results);
    std::cerr << ", start-up, time-limit exit" << std::flush;
    measureStartUp(build, false, results);
    measureLimitExit(build, false, results);
    measureBareStart(build, false, results);
    std::cerr << ", silent wakeups" << std::flush;
    measureSilentWakeups(build, false, results);
    // Under Wine every line would need a COM link of its own, and the fleet
    // would measure Wine's server: native builds only.
    if (!build.underWine) {
        for (const Fleet& fleet : fleets) {
            std::cerr << ", " << fleet.name << std::flush;
            measureFleet(build, false, options, fleet, results);
        }
    }
    std::cerr << std::endl;
}

static void measureOneRound(const Options& options, const Fleets& fleets, const Target& reference, Results& results) {
    for (const Target& build : options.builds) measureBuild(build, options, fleets, results);
    std::cerr << "  reference: throughput, paced, start-up, time-limit exit, silent wakeups";
    for (const Fleet& fleet : fleets) std::cerr << ", " << fleet.name;
    std::cerr << std::endl;
    measureThroughput(reference, options, results);
    measurePaced(reference, true, options, results);
    measureStartUp(reference, true, results);
    measureLimitExit(reference, true, results);
    measureBareStart(reference, true, results);
    measureSilentWakeups(reference, true, results);
    for (const Fleet& fleet : fleets) measureFleet(reference, true, options, fleet, results);
    if (options.wine) {
        std::cerr << "  Wine: silent, paced, the program and the Windows reference reader" << std::endl;
        measureWineRound(*options.wine, results);
    }
}

// ---- the table ----

static std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

constexpr double NO_LIMIT = -1;

// What a goal holds a figure's median against.
enum class Against {
    Limit,           // a limit in the figure's unit
    ReferencePlus,   // the reference's median of the same figure, plus a margin
    ReferenceTimes,  // the reference's median of the same figure, times a factor
};

// A target; integrity rows need every run identical.
struct Goal {
    std::string text;
    double limit;  // the limit, the margin or the factor
    Against against = Against::Limit;
};

// Each kind of goal by its place in Against: whether its limit comes from the
// reference, and how far a figure is from the reference's median, as the
// column beside the reference shows it and, for a goal against the
// reference, the values file under the figure's name and `suffix`.
struct Comparison {
    bool fromReference;
    bool ratio;  // value / reference; otherwise value - reference
    const char* suffix;
};

static const Comparison COMPARISONS[] = {
    {false, true, ""},
    {true, false, " behind reference"},
    {true, true, " ratio"},
};
static_assert(std::size(COMPARISONS) == static_cast<std::size_t>(Against::ReferenceTimes) + 1);

static const Comparison& comparisonOf(const Goal& goal) { return COMPARISONS[static_cast<std::size_t>(goal.against)]; }

// How a figure's value is taken from the samples of its key.
enum class Measure {
    Samples,          // the samples themselves
    Identical,        // how many runs recorded a file identical to what was sent
    BehindReference,  // each round's sample less the reference reader's of the same round
};

// The Windows build is held to the same stop targets, except that its stop
// may come one step of the tick counter later (16 ms under Wine, as on
// Windows); the throughput, start-up, CPU, wakeup and fleet targets are the
// native build's only, the Wine section's the Windows build's.
struct Figure {
    std::string key;   // the samples it is taken from
    std::string name;  // its name in the values file
    std::string title;
    std::string unit;  // "kB/s", "ms" or "" for an integrity count
    double scale;      // raw value to the unit
    int decimals;
    bool higherIsBetter;
    Measure measure;
    Goal native;
    Goal windows;
};

static const Goal NONE{"—", NO_LIMIT};
static const Goal EVERY_RUN{"every run", 0};
static const Goal STOP{"≤ 3 ms", 3};
static const Goal STOP_WITH_TICK{"≤ 3 ms + 16 ms tick step", 19};
static const Goal NATIVE_ONLY{"— (native build only)", NO_LIMIT};
static const Goal CPU_PACED{"≤ 2 × the reference's", 2, Against::ReferenceTimes};
static const Goal CPU_SILENT{"≤ 1.5 × the reference's", 1.5, Against::ReferenceTimes};
static const Goal CPU_FLEET{"≤ 4 × the reference's", 4, Against::ReferenceTimes};
static const Goal CPU_UNDER_WINE{"≤ 4 × the reference's", 4, Against::ReferenceTimes};
static const Goal SILENT_WAKEUPS{"≤ 20 wakeups", 20};
static const Goal FLEET_SLOWEST_EXIT{"≤ the reference's + 3 ms", 3, Against::ReferencePlus};
static const Goal FLEET_SILENT{"≤ the reference's + 2 ms", 2, Against::ReferencePlus};

static std::string fleetKey(const char* fleet, const char* figure) { return std::string(fleet) + figure; }

static const Figure FIGURES[] = {
    {"throughput",
     "throughput",
     "Line speed: throughput",
     "kB/s",
     1e-3,
     1,
     true,
     Measure::Samples,
     {"≥ 460.8 kB/s (40 × 11 520 B/s)", 460.8},
     NATIVE_ONLY},
    {"throughput", "throughput identical", "Line speed: file identical", "", 1, 0, true, Measure::Identical, EVERY_RUN,
     EVERY_RUN},
    {"paced", "paced identical", "11 520 B/s paced: file identical", "", 1, 0, true, Measure::Identical, EVERY_RUN,
     EVERY_RUN},
    {"paced CPU", "paced CPU", "11 520 B/s paced: CPU of the capture, user + system", "ms", 1, 1, false,
     Measure::Samples, CPU_PACED, NATIVE_ONLY},
    {"idle stop", "idle stop", "IDLETIME=200, silent device: past the limit", "ms", 1, 2, false, Measure::Samples, STOP,
     STOP_WITH_TICK},
    {"idle stop from opening", "idle stop from opening", "IDLETIME=200: the same, from the opening less 50 ms", "ms", 1,
     2, false, Measure::Samples, STOP, STOP_WITH_TICK},
    {"run-time stop", "run-time stop", "RUNTIME=300, device in bursts: past the limit", "ms", 1, 2, false,
     Measure::Samples, STOP, STOP_WITH_TICK},
    {"run-time stop from opening", "run-time stop from opening", "RUNTIME=300: the same, from the opening less 50 ms",
     "ms", 1, 2, false, Measure::Samples, STOP, STOP_WITH_TICK},
    {"limit exit from launch", "limit exit from launch",
     "Whole command, RUNTIME=200 IDLETIME=200, silent device: launch to exit", "ms", 1, 2, false, Measure::Samples,
     NONE, NONE},
    {"limit exit", "limit exit", "The same, less the 50 ms settle delay and the 200 ms limit", "ms", 1, 2, false,
     Measure::Samples, NONE, NONE},
    {"limit exit",
     "limit exit behind reference",
     "The same, behind the reference reader's (blocking 200 ms in poll())",
     "ms",
     1,
     2,
     false,
     Measure::BehindReference,
     {"≤ 1.5 ms", 1.5},
     NATIVE_ONLY},
    {"limit exit CPU", "limit exit CPU", "The same: CPU of the whole command, user + system", "ms", 1, 2, false,
     Measure::Samples, CPU_SILENT, NATIVE_ONLY},
    {"silent wakeups", "silent wakeups", "Silent device, RUNTIME=2000: wakeups of the capture (context switches)",
     "wakeups", 1, 0, false, Measure::Samples, SILENT_WAKEUPS, NATIVE_ONLY},
    {"first byte", "first byte", "Start-up: launch to the first sent byte at the device, less the settle delay", "ms",
     1, 2, false, Measure::Samples, NONE, NONE},
    {"first byte",
     "first byte behind reference",
     "The same, behind the reference reader's",
     "ms",
     1,
     2,
     false,
     Measure::BehindReference,
     {"≤ 0.7 ms", 0.7},
     NATIVE_ONLY},
    {"exit", "exit", "Start-up: launch to exit after an immediate end marker, less the settle delay", "ms", 1, 2, false,
     Measure::Samples, NONE, NONE},
    {"opening", "opening", "Start-up, part: launch to the port opened", "ms", 1, 2, false, Measure::Samples, NONE,
     NONE},
    {"opening to first byte", "opening to first byte",
     "Start-up, part: port opened to first byte, less the settle delay", "ms", 1, 2, false, Measure::Samples, NONE,
     NONE},
    {"bare start", "bare start", "Launch to exit of a help request (/s /?), no port", "ms", 1, 2, false,
     Measure::Samples, NONE, NONE},
    {fleetKey(FLEET_ON_TWO, FLEET_PACED), "fleet paced identical",
     "Fleet on two CPUs, every line paced at 11 520 B/s: files identical", "", 1, 0, true, Measure::Identical,
     EVERY_RUN, NATIVE_ONLY},
    {fleetKey(FLEET_ON_TWO, FLEET_PACED_EXIT),
     "fleet paced exit",
     "Fleet on two CPUs, paced: the device's last byte to the port closed, the fleet's median",
     "ms",
     1,
     2,
     false,
     Measure::Samples,
     {"≤ the reference's + 1 ms", 1, Against::ReferencePlus},
     NATIVE_ONLY},
    {fleetKey(FLEET_ON_TWO, FLEET_PACED_EXIT_MAX), "fleet paced exit max",
     "Fleet on two CPUs, paced: the same, the fleet's slowest", "ms", 1, 2, false, Measure::Samples, FLEET_SLOWEST_EXIT,
     NATIVE_ONLY},
    {fleetKey(FLEET_ON_TWO, FLEET_PACED_CPU), "fleet paced CPU",
     "Fleet on two CPUs, paced: CPU of a capture, user + system, the fleet's median", "ms", 1, 1, false,
     Measure::Samples, CPU_FLEET, NATIVE_ONLY},
    {fleetKey(FLEET_ON_TWO, FLEET_SILENT_STOP), "fleet silent stop",
     "Fleet on two CPUs, silent, IDLETIME=200: past the limit from the sent byte, the fleet's median", "ms", 1, 2,
     false, Measure::Samples, FLEET_SILENT, NATIVE_ONLY},
    {fleetKey(FLEET_ON_ONE, FLEET_PACED), "one-core fleet paced identical",
     "Fleet on one CPU, every line paced at 11 520 B/s: files identical", "", 1, 0, true, Measure::Identical, EVERY_RUN,
     NATIVE_ONLY},
    {fleetKey(FLEET_ON_ONE, FLEET_PACED_EXIT), "one-core fleet paced exit",
     "Fleet on one CPU, paced: the device's last byte to the port closed, the fleet's median", "ms", 1, 2, false,
     Measure::Samples, NONE, NATIVE_ONLY},
    {fleetKey(FLEET_ON_ONE, FLEET_PACED_EXIT_MAX), "one-core fleet paced exit max",
     "Fleet on one CPU, paced: the same, the fleet's slowest", "ms", 1, 2, false, Measure::Samples, FLEET_SLOWEST_EXIT,
     NATIVE_ONLY},
    {fleetKey(FLEET_ON_ONE, FLEET_PACED_CPU), "one-core fleet paced CPU",
     "Fleet on one CPU, paced: CPU of a capture, user + system, the fleet's median", "ms", 1, 1, false,
     Measure::Samples, NONE, NATIVE_ONLY},
    {fleetKey(FLEET_ON_ONE, FLEET_SILENT_STOP), "one-core fleet silent stop",
     "Fleet on one CPU, silent, IDLETIME=200: past the limit from the sent byte, the fleet's median", "ms", 1, 2, false,
     Measure::Samples, FLEET_SILENT, NATIVE_ONLY},
    {WINE_SILENT_CPU, "wine silent CPU",
     "Under Wine, silent, RUNTIME=1000: CPU of the process and of the wineserver meanwhile, user + system", "ms", 1, 0,
     false, Measure::Samples, NONE, CPU_UNDER_WINE},
    {WINE_SILENT_SERVER, "wine silent server CPU", "The same: the wineserver's part", "ms", 1, 0, false,
     Measure::Samples, NONE, NONE},
    {WINE_PACED, "wine paced identical", "Under Wine, paced at 11 520 B/s for 1 s: file identical", "", 1, 0, true,
     Measure::Identical, NONE, EVERY_RUN},
    {WINE_PACED_CPU, "wine paced CPU",
     "Under Wine, paced: CPU of the process and of the wineserver meanwhile, user + system", "ms", 1, 0, false,
     Measure::Samples, NONE, CPU_UNDER_WINE},
    {WINE_PACED_SERVER, "wine paced server CPU", "The same: the wineserver's part", "ms", 1, 0, false, Measure::Samples,
     NONE, NONE},
};

static bool meets(bool higherIsBetter, double limit, double value) {
    return higherIsBetter ? value >= limit : value <= limit;
}

// The goal's limit in the figure's unit: none for a dash, nor for a goal
// against a reference that was not measured.
static std::optional<double> limitOf(const Goal& goal, const std::optional<Spread>& reference) {
    const Comparison& comparison = comparisonOf(goal);
    if (!comparison.fromReference) return goal.limit == NO_LIMIT ? std::nullopt : std::optional<double>(goal.limit);
    if (!reference) return std::nullopt;
    return comparison.ratio ? reference->median * goal.limit : reference->median + goal.limit;
}

static std::string verdict(const Figure& figure, const std::optional<double>& limit, const Spread& s) {
    if (!limit) return "—";
    const double worst = figure.higherIsBetter ? s.min : s.max;
    if (!meets(figure.higherIsBetter, *limit, s.median)) return "no";
    return meets(figure.higherIsBetter, *limit, worst) ? "yes (every run)" : "yes (median)";
}

static std::string spreadCell(const std::vector<double>& values, int decimals) {
    const Spread s = spreadOf(values);
    return fixed(s.median, decimals) + " (" + fixed(s.min, decimals) + "–" + fixed(s.max, decimals) + ")";
}

static std::string cpuCell(const std::vector<double>& seconds) { return spreadCell(seconds, 3); }

// Round by round: rounds measure the builds and the reference in turn, so
// neighbours in time are compared.
static std::vector<double> behind(const Samples& samples, const Samples& reference) {
    std::vector<double> differences;
    for (std::size_t i = 0; i < samples.values.size() && i < reference.values.size(); ++i)
        differences.push_back(samples.values[i] - reference.values[i]);
    return differences;
}

static Spread scaled(const Spread& s, double scale) { return {s.median * scale, s.min * scale, s.max * scale}; }

// One line of the values file: name, build, median, min, max, met.
static void writeValue(std::ostream& values, const std::string& name, const std::string& build,
                       const std::string& median, const std::string& min, const std::string& max,
                       const std::string& met) {
    values << name << '\t' << build << '\t' << median << '\t' << min << '\t' << max << '\t' << met << '\n';
}

static void writeSpread(std::ostream& values, const std::string& name, const std::string& build, const Spread& s,
                        int decimals, const std::string& met) {
    writeValue(values, name, build, fixed(s.median, decimals), fixed(s.min, decimals), fixed(s.max, decimals), met);
}

// The cells of one row of the table.
struct Row {
    std::string value;
    std::string reference = "—";
    std::string toReference = "—";
    std::string goal;
    std::string met;
};

static std::string countCell(const Samples& samples) {
    return std::to_string(samples.identical) + " of " + std::to_string(samples.runs);
}

// Integrity rows: identical runs, runs (twice, as min and max).
static Row identicalRow(const Figure& figure, const Goal& goal, const Target& build, const Samples& samples,
                        const Samples* reference, std::ostream& values) {
    Row row;
    row.value = countCell(samples);
    row.goal = goal.text;
    row.met = samples.identical == samples.runs ? "yes" : "no";
    if (reference != nullptr) {
        row.reference = countCell(*reference);
        const std::string runs = std::to_string(reference->runs);
        writeValue(values, figure.name, "reference", std::to_string(reference->identical), runs, runs, "—");
    }
    const std::string runs = std::to_string(samples.runs);
    writeValue(values, figure.name, build.name, std::to_string(samples.identical), runs, runs, row.met);
    return row;
}

// How far the figure is from the reference's median, in the cell beside it;
// for a goal against the reference also in the values file.
static std::string distanceFromReference(const Figure& figure, const Goal& goal, const Target& build, const Spread& s,
                                         const Spread& reference, const std::string& met, std::ostream& values) {
    const Comparison& comparison = comparisonOf(goal);
    if (comparison.ratio && reference.median <= 0) return "—";
    const auto distance = [&](double value) {
        return comparison.ratio ? value / reference.median : value - reference.median;
    };
    const int decimals = comparison.ratio ? 2 : figure.decimals;
    const Spread d{distance(s.median), distance(s.min), distance(s.max)};
    if (comparison.fromReference) writeSpread(values, figure.name + comparison.suffix, build.name, d, decimals, met);
    if (comparison.ratio) return fixed(d.median, decimals) + "×";
    return (d.median >= 0 ? "+" : "") + fixed(d.median, decimals) + " " + figure.unit;
}

static std::string referenceCell(const Figure& figure, const Spread& reference, const Samples& samples) {
    return fixed(reference.median, figure.decimals) + " " + figure.unit + ", CPU " +
           fixed(spreadOf(samples.user).median, 3) + " + " + fixed(spreadOf(samples.system).median, 3) + " s";
}

static Row measuredRow(const Figure& figure, const Goal& goal, const Target& build, const Samples& samples,
                       const Samples* reference, std::ostream& values) {
    const std::vector<double> raw =
        figure.measure == Measure::BehindReference ? behind(samples, *reference) : samples.values;
    const Spread s = scaled(spreadOf(raw), figure.scale);
    std::optional<Spread> ref;
    if (reference != nullptr && figure.measure == Measure::Samples)
        ref = scaled(spreadOf(reference->values), figure.scale);
    const std::optional<double> limit = limitOf(goal, ref);
    Row row;
    row.value = fixed(s.median, figure.decimals) + " " + figure.unit + " (" + fixed(s.min, figure.decimals) + "–" +
                fixed(s.max, figure.decimals) + ")";
    row.goal = goal.text;
    if (comparisonOf(goal).fromReference && limit)
        row.goal += " (" + fixed(*limit, figure.decimals) + " " + figure.unit + ")";
    row.met = verdict(figure, limit, s);
    if (ref) {
        row.reference = referenceCell(figure, *ref, *reference);
        writeSpread(values, figure.name, "reference", *ref, figure.decimals, "—");
        row.toReference = distanceFromReference(figure, goal, build, s, *ref, row.met, values);
    }
    writeSpread(values, figure.name, build.name, s, figure.decimals, row.met);
    return row;
}

// One row of the table, and the same figure as lines of the values file.
static void printRow(const Figure& figure, const Target& build, const Samples& samples, const Samples* reference,
                     std::ostream& values) {
    if (figure.measure == Measure::BehindReference && reference == nullptr) return;
    const Goal& goal = build.underWine ? figure.windows : figure.native;
    const Row row = figure.measure == Measure::Identical ? identicalRow(figure, goal, build, samples, reference, values)
                                                         : measuredRow(figure, goal, build, samples, reference, values);
    std::cout << "| " << figure.title << " | " << build.name << " | " << row.value << " | " << cpuCell(samples.user)
              << " | " << cpuCell(samples.system) << " | " << spreadCell(samples.wakeups, 0) << " | " << row.reference
              << " | " << row.toReference << " | " << row.goal << " | " << row.met << " |\n";
}

// A fleet's size and place, under the table and in the values file.
static void printFleetNote(const Fleet& fleet, std::ostream& values) {
    const std::string placement = placementOf(fleet.cpus);
    std::cout << " The " << fleet.name << ": " << fleet.size << " captures at once in each run (native builds), "
              << placement << "; its CPU and wakeup columns give a capture's median.";
    values << fleet.name << " placement\t—\t" << placement << "\t\t\t\n";
}

// What the runs were, under the table and in the values file.
static void printRunsNote(const Options& options, const Fleets& fleets, std::ostream& values) {
    std::cout << "\n"
              << options.runs << " runs of each; the paced runs last " << options.pacedSeconds
              << " s; the throughput run records " << options.throughputBytes << " bytes.";
    values << "runs\t—\t" << options.runs << "\t\t\t\n"
           << "paced seconds\t—\t" << options.pacedSeconds << "\t\t\t\n";
    if (!fleets.empty()) values << "fleet size\t—\t" << options.fleetSize << "\t\t\t\n";
    for (const Fleet& fleet : fleets) printFleetNote(fleet, values);
    if (options.wine)
        std::cout << " Under Wine, the CPU figures add to the process's own what the wineserver spent from its start "
                     "to its end (whole clock ticks of 10 ms from /proc); the reference reader there is "
                     "the Windows one, bench/windows/reference.cpp.";
    std::cout << "\n";
}

// The builds measured, and the one under Wine where it is no build of its own.
static std::vector<Target> shownTargets(const Options& options) {
    std::vector<Target> shown = options.builds;
    if (!options.wine) return shown;
    const auto sameName = [&](const Target& build) { return build.name == options.wine->program.name; };
    if (std::none_of(shown.begin(), shown.end(), sameName)) shown.push_back(options.wine->program);
    return shown;
}

static void printTable(const Options& options, const Fleets& fleets, const Results& results, std::ostream& values) {
    std::cout << "| Figure | Build | Median (min–max) | CPU user s | CPU system s | Wakeups | Reference reader | "
                 "To reference | Target | Met |\n";
    std::cout << "|---|---|---|---|---|---|---|---|---|---|\n";
    const std::vector<Target> shown = shownTargets(options);
    for (const Figure& figure : FIGURES) {
        const auto found = results.find(figure.key);
        if (found == results.end()) continue;
        const auto& byTarget = found->second;
        const auto reference = byTarget.find("reference");
        for (const Target& build : shown) {
            const auto samples = byTarget.find(build.name);
            if (samples == byTarget.end()) continue;
            printRow(figure, build, samples->second, reference == byTarget.end() ? nullptr : &reference->second,
                     values);
        }
    }
    printRunsNote(options, fleets, values);
}

static void printNotes() {
    for (const std::string& note : allNotes()) std::cout << "\n- " << note;
    std::cout << "\n";
}

// ---- system calls per recorded byte ----

// One run at line speed under strace: how many read and write calls the
// process made for the bytes it recorded (Wine's own calls included).
static void printSyscallRow(const Target& build, long bytes, std::ostream& values) {
    const std::string summary = "/tmp/pelikord-bench-strace-" + build.name + ".txt";
    Target traced = build;
    traced.prefix.insert(traced.prefix.begin(), {"strace", "-f", "-c", "-o", summary});
    devsim::Script script;
    script.stream = patternBytes(static_cast<std::size_t>(bytes));
    triggered(script);
    const RunOutcome run = runAgainstDevice(
        traced, "SEND=00 MAXBYTES=" + std::to_string(bytes) + " IDLETIME=60000 RUNTIME=600000", script, 900);
    expectStatus(build, "system calls", run, 3);
    const auto counts = readStraceSummary(summary);
    std::remove(summary.c_str());
    const auto countOf = [&](const char* name) {
        const auto found = counts.find(name);
        return found == counts.end() ? SyscallCount{} : found->second;
    };
    const SyscallCount writes = countOf("write");
    const SyscallCount reads = countOf("read");
    const long gotBytes = reads.calls - reads.errors;
    const auto perByte = [&](long calls) { return fixed(static_cast<double>(calls) / static_cast<double>(bytes), 3); };
    const std::string bytesPerRead =
        gotBytes > 0 ? fixed(static_cast<double>(bytes) / static_cast<double>(gotBytes), 1) : "—";
    values << "writes per byte\t" << build.name << '\t' << perByte(writes.calls) << "\t\t\t\n"
           << "reads per byte\t" << build.name << '\t' << perByte(reads.calls) << "\t\t\t\n"
           << "bytes per read\t" << build.name << '\t' << bytesPerRead << "\t\t\t\n";
    std::cout << "| " << build.name << " | " << bytes << " | " << (run.file == script.stream ? "yes" : "no") << " | "
              << writes.calls << " | " << perByte(writes.calls) << " | " << reads.calls << " (" << reads.errors
              << " found nothing) | " << perByte(reads.calls) << " | " << bytesPerRead << " |\n";
}

static void printSyscallTable(const Options& options, std::ostream& values) {
    std::cout << "\n| Build | Recorded bytes | File identical | write calls | per byte | read calls | per byte | "
                 "recorded bytes per read that got some |\n";
    std::cout << "|---|---|---|---|---|---|---|---|\n";
    for (const Target& build : options.builds) printSyscallRow(build, options.syscallBytes, values);
}

// ---- the command line ----

static Target buildTarget(const std::string& namedPath) {
    const std::size_t equals = namedPath.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("--build needs NAME=PATH");
    Target target;
    target.name = namedPath.substr(0, equals);
    target.underWine = target.name.rfind("windows", 0) == 0;
    if (target.underWine) {
        target.prefix.push_back(kit::environmentOr("PELIKORD_WINE", "wine"));
    }
    target.prefix.push_back(namedPath.substr(equals + 1));
    return target;
}

static WineSection wineSection(const std::string& program, const std::string& reference, int serverPid) {
    if (program.empty() || reference.empty() || serverPid <= 0)
        throw std::invalid_argument("the Wine section needs --wine-program, --wine-reference and --wineserver");
    const std::string wine = kit::environmentOr("PELIKORD_WINE", "wine");
    return {Target{"windows64", {wine, program}, true}, Target{"reference", {wine, reference}, true}, serverPid};
}

static Options parseOptions(int argc, char** argv) {
    Options options;
    std::string wineProgram, wineReference;
    int wineServer = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--build")
            options.builds.push_back(buildTarget(value));
        else if (option == "--runs")
            options.runs = std::stoi(value);
        else if (option == "--paced-seconds")
            options.pacedSeconds = std::stoi(value);
        else if (option == "--throughput-bytes")
            options.throughputBytes = std::stol(value);
        else if (option == "--count-syscalls")
            options.syscallBytes = std::stol(value);
        else if (option == "--fleet")
            options.fleetSize = std::stoi(value);
        else if (option == "--values")
            options.valuesFile = value;
        else if (option == "--wine-program")
            wineProgram = value;
        else if (option == "--wine-reference")
            wineReference = value;
        else if (option == "--wineserver")
            wineServer = std::stoi(value);
        else
            throw std::invalid_argument("unknown option " + option);
    }
    if (options.builds.empty()) throw std::invalid_argument("no --build given");
    if (!wineProgram.empty() || !wineReference.empty() || wineServer != 0)
        options.wine = wineSection(wineProgram, wineReference, wineServer);
    return options;
}

static Target referenceTarget() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("cannot find the benchmark's own executable");
    return Target{"reference", {std::string(self, static_cast<std::size_t>(length)), "--reference"}, false};
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--reference") == 0) return runReferenceReader(argc - 2, argv + 2);
    try {
        const Options options = parseOptions(argc, argv);
        const Target reference = referenceTarget();
        Fleets fleets;
        if (options.fleetSize > 0)
            for (const FleetKind& kind : FLEET_KINDS)
                fleets.push_back({kind.name, options.fleetSize, fleetCpus(kind.programCpus)});
        if (!observeInRealTime())
            addNote(
                "the device ran at the normal priority (no real-time scheduling allowed): on a busy "
                "machine its times are less exact");
        Results results;
        // The first start of a build loads what later starts find in the
        // caches (and under Wine, starts the prefix's services): not counted.
        for (const Target& build : options.builds) runWithoutDevice(build, "/s /?", 120);
        if (options.wine) {
            runWithoutDevice(options.wine->program, "/s /?", 120);
            runWithoutDevice(options.wine->reference, "PORT=COM99", 120);
        }
        for (int round = 1; round <= options.runs; ++round) {
            std::cerr << "round " << round << " of " << options.runs << std::endl;
            measureOneRound(options, fleets, reference, results);
        }
        std::ofstream valuesFile;
        if (!options.valuesFile.empty()) valuesFile.open(options.valuesFile);
        std::ostream values(options.valuesFile.empty() ? nullptr : valuesFile.rdbuf());
        printTable(options, fleets, results, values);
        if (options.syscallBytes > 0) {
            std::cerr << "system calls under strace" << std::endl;
            printSyscallTable(options, values);
        }
        printNotes();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pelikord-bench: " << e.what() << "\n";
        return 2;
    }
}
