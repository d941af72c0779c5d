// pelikord-bench: measures builds of the program against a simulated device
// on a pseudo-terminal and prints a Markdown table of medians with min and max.
//
//   pelikord-bench --build native=build/native/pelikord [--build windows64=pelikord.exe]
//                  [--runs N] [--paced-seconds S] [--throughput-bytes N] [--count-syscalls N]
//                  [--values FILE]
//
// --values writes every figure as a line of tab-separated values (name,
// build, median, min, max, met), from which scripts/bench fills in the
// figures quoted in the documents.
//
// A build whose name starts with "windows" runs under Wine (PELIKORD_WINE,
// default "wine"; WINEPREFIX as set). The reference loop runs beside them.
#include "app/runSequence.h"
#include "reference.h"
#include "runner.h"
#include "syscalls.h"

#include "kit/environment.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

constexpr long LINE_RATE = 11520;  // bytes per second at 115200 baud
// The device streams once it has received the one byte the program sends, by
// which time the program has purged its port, however slow its start was.
const devsim::Bytes STREAM_TRIGGER{0x00};
constexpr int IDLE_LIMIT_MS = 200;
constexpr int RUN_LIMIT_MS = 300;
constexpr int LIMIT_EXIT_MS = 200;  // RUNTIME and IDLETIME of the whole-process stop

struct Options {
    std::vector<Target> builds;
    int runs = 5;
    int pacedSeconds = 5;
    long throughputBytes = 1048576;
    long syscallBytes = 0;   // 0: system calls are not counted
    std::string valuesFile;  // where the figures go as tab-separated values
};

// Every value of one figure for one target, with the CPU time of each run.
struct Samples {
    std::vector<double> values;
    std::vector<double> user;
    std::vector<double> system;
    int identical = 0;
    int runs = 0;
};

using Results = std::map<std::string, std::map<std::string, Samples>>;  // figure -> target -> samples
static std::vector<std::string> notes;

// Bytes with every value 0..255, in an order that is not a plain count.
static devsim::Bytes patternBytes(std::size_t count) {
    devsim::Bytes bytes(count);
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t v = 0; v < 256 && v < count; ++v) bytes[v] = static_cast<std::uint8_t>(v);
    return bytes;
}

static double millis(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

// When the device saw the port closed; the process end if it never did.
static std::int64_t closedUs(const RunOutcome& run) {
    return run.session.closedAtUs != 0 ? run.session.closedAtUs : run.exitUs;
}

static void addCpu(Samples& samples, const RunOutcome& run) {
    samples.user.push_back(run.userSeconds);
    samples.system.push_back(run.systemSeconds);
    ++samples.runs;
}

static void expectStatus(const Target& target, const std::string& figure, const RunOutcome& run, int wanted) {
    if (run.exitStatus == wanted) return;
    std::string output = run.output;
    for (char& c : output)
        if (c == '\n' || c == '|' || c == '\r') c = ' ';
    notes.push_back(target.name + ", " + figure + ": exit status " + std::to_string(run.exitStatus) + " instead of " +
                    std::to_string(wanted) + (output.empty() ? "" : "; it wrote: " + output));
}

static void triggered(devsim::Script& script) {
    script.streamTrigger = STREAM_TRIGGER;
    script.streamDelayMs = 0;
}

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

static void measurePaced(const Target& target, const Options& options, Results& results) {
    devsim::Script script;
    script.stream = patternBytes(static_cast<std::size_t>(LINE_RATE * options.pacedSeconds));
    script.streamRate = LINE_RATE;
    triggered(script);
    const std::string words = "SEND=00 MAXBYTES=" + std::to_string(script.stream.size()) +
                              " IDLETIME=1000 RUNTIME=" + std::to_string(options.pacedSeconds * 1000 + 5000);
    const RunOutcome run = runAgainstDevice(target, words, script, options.pacedSeconds + 60.0);
    expectStatus(target, "paced", run, 3);
    Samples& samples = results["paced"][target.name];
    samples.identical += run.file == script.stream ? 1 : 0;
    addCpu(samples, run);
}

// How far past the limit the capture ended, seen from the device: from the
// one byte the program sends, which starts its timers, to the closing of the
// port; and from the opening of the port, less the settle delay.
static void addPastLimit(const std::string& figure, const Target& target, const RunOutcome& run, int limitMs,
                         Results& results) {
    if (run.session.firstReceivedUs == 0) {
        notes.push_back(target.name + ", " + figure + ": the device never received the sent byte");
        return;
    }
    Samples& fromSending = results[figure][target.name];
    fromSending.values.push_back(millis(closedUs(run) - run.session.firstReceivedUs) - limitMs);
    addCpu(fromSending, run);
    Samples& fromOpening = results[figure + " from opening"][target.name];
    fromOpening.values.push_back(millis(closedUs(run) - run.session.openedAtUs) - SETTLE_DELAY_MS - limitMs);
    addCpu(fromOpening, run);
}

static void measureIdleStop(const Target& target, Results& results) {
    const devsim::Script silent;
    const RunOutcome run =
        runAgainstDevice(target, "SEND=00 IDLETIME=" + std::to_string(IDLE_LIMIT_MS) + " RUNTIME=5000", silent, 60);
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
        notes.push_back(target.name + ", start-up: the device never received the sent bytes");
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
// the process start to its end. The reference polls the port for as long.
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

static void measureOneRound(const Options& options, const Target& reference, Results& results) {
    for (const Target& build : options.builds) {
        std::cerr << "  " << build.name << ": throughput" << std::flush;
        measureThroughput(build, options, results);
        std::cerr << ", paced" << std::flush;
        measurePaced(build, options, results);
        std::cerr << ", idle stop" << std::flush;
        measureIdleStop(build, results);
        std::cerr << ", run-time stop" << std::flush;
        measureRunStop(build, results);
        std::cerr << ", start-up, time-limit exit" << std::endl;
        measureStartUp(build, false, results);
        measureLimitExit(build, false, results);
        measureBareStart(build, false, results);
    }
    std::cerr << "  reference: throughput, start-up, time-limit exit" << std::endl;
    measureThroughput(reference, options, results);
    measureStartUp(reference, true, results);
    measureLimitExit(reference, true, results);
    measureBareStart(reference, true, results);
}

// ---- the table ----

struct Spread {
    double median = 0, min = 0, max = 0;
};

static Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

static std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

constexpr double NO_LIMIT = -1;

// A target in the figure's unit; integrity rows need every run identical.
struct Goal {
    std::string text;
    double limit;
};

// How a figure's value is taken from the samples of its key.
enum class Measure {
    Samples,          // the samples themselves
    Identical,        // how many runs recorded a file identical to what was sent
    BehindReference,  // each round's sample less the reference loop's of the same round
};

// The Windows build is held to the same stop targets, except that its stop
// may come one step of the tick counter later (16 ms under Wine, as on
// Windows); the throughput and start-up targets are the native build's only.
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
     "The same, behind the reference loop's (polling 200 ms)",
     "ms",
     1,
     2,
     false,
     Measure::BehindReference,
     {"≤ 1.5 ms", 1.5},
     NATIVE_ONLY},
    {"first byte", "first byte", "Start-up: launch to the first sent byte at the device, less the settle delay", "ms",
     1, 2, false, Measure::Samples, NONE, NONE},
    {"first byte",
     "first byte behind reference",
     "The same, behind the reference loop's",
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
};

static bool meets(bool higherIsBetter, const Goal& goal, double value) {
    return higherIsBetter ? value >= goal.limit : value <= goal.limit;
}

static std::string verdict(const Figure& figure, const Goal& goal, const Spread& s) {
    if (goal.limit == NO_LIMIT) return "—";
    const double worst = figure.higherIsBetter ? s.min : s.max;
    if (!meets(figure.higherIsBetter, goal, s.median)) return "no";
    return meets(figure.higherIsBetter, goal, worst) ? "yes (every run)" : "yes (median)";
}

static std::string cpuCell(const std::vector<double>& seconds) {
    const Spread s = spreadOf(seconds);
    return fixed(s.median, 3) + " (" + fixed(s.min, 3) + "–" + fixed(s.max, 3) + ")";
}

// Round by round: rounds measure the builds and the reference in turn, so
// neighbours in time are compared.
static std::vector<double> behind(const Samples& samples, const Samples& reference) {
    std::vector<double> differences;
    for (std::size_t i = 0; i < samples.values.size() && i < reference.values.size(); ++i)
        differences.push_back(samples.values[i] - reference.values[i]);
    return differences;
}

// One row of the table, and the same figure as a line of the values file:
// name, build, median, min, max, met (integrity rows: identical runs, runs).
static void printRow(const Figure& figure, const Target& build, const Samples& samples, const Samples* reference,
                     std::ostream& values) {
    const Goal& goal = build.underWine ? figure.windows : figure.native;
    std::string value, referenceCell = "—", ratio = "—", met;
    if (figure.measure == Measure::Identical) {
        value = std::to_string(samples.identical) + " of " + std::to_string(samples.runs);
        if (reference != nullptr)
            referenceCell = std::to_string(reference->identical) + " of " + std::to_string(reference->runs);
        met = samples.identical == samples.runs ? "yes" : "no";
        values << figure.name << '\t' << build.name << '\t' << samples.identical << '\t' << samples.runs << '\t'
               << samples.runs << '\t' << met << '\n';
    } else {
        if (figure.measure == Measure::BehindReference && reference == nullptr) return;
        const std::vector<double> raw =
            figure.measure == Measure::BehindReference ? behind(samples, *reference) : samples.values;
        const Spread r = spreadOf(raw);
        const Spread s{r.median * figure.scale, r.min * figure.scale, r.max * figure.scale};
        value = fixed(s.median, figure.decimals) + " " + figure.unit + " (" + fixed(s.min, figure.decimals) + "–" +
                fixed(s.max, figure.decimals) + ")";
        met = verdict(figure, goal, s);
        if (reference != nullptr && figure.measure == Measure::Samples) {
            const Spread ref = spreadOf(reference->values);
            referenceCell = fixed(ref.median * figure.scale, figure.decimals) + " " + figure.unit + ", CPU " +
                            fixed(spreadOf(reference->user).median, 3) + " + " +
                            fixed(spreadOf(reference->system).median, 3) + " s";
            if (ref.median > 0) ratio = fixed(r.median / ref.median, 2) + "×";
            values << figure.name << '\t' << "reference" << '\t' << fixed(ref.median * figure.scale, figure.decimals)
                   << '\t' << fixed(ref.min * figure.scale, figure.decimals) << '\t'
                   << fixed(ref.max * figure.scale, figure.decimals) << "\t—\n";
        }
        values << figure.name << '\t' << build.name << '\t' << fixed(s.median, figure.decimals) << '\t'
               << fixed(s.min, figure.decimals) << '\t' << fixed(s.max, figure.decimals) << '\t' << met << '\n';
    }
    std::cout << "| " << figure.title << " | " << build.name << " | " << value << " | " << cpuCell(samples.user)
              << " | " << cpuCell(samples.system) << " | " << referenceCell << " | " << ratio << " | " << goal.text
              << " | " << met << " |\n";
}

static void printTable(const Options& options, const Results& results, std::ostream& values) {
    std::cout << "| Figure | Build | Median (min–max) | CPU user s | CPU system s | Reference loop | Ratio to "
                 "reference | Target | Met |\n";
    std::cout << "|---|---|---|---|---|---|---|---|---|\n";
    for (const Figure& figure : FIGURES) {
        const auto found = results.find(figure.key);
        if (found == results.end()) continue;
        const auto& byTarget = found->second;
        const auto reference = byTarget.find("reference");
        for (const Target& build : options.builds) {
            const auto samples = byTarget.find(build.name);
            if (samples == byTarget.end()) continue;
            printRow(figure, build, samples->second, reference == byTarget.end() ? nullptr : &reference->second,
                     values);
        }
    }
    std::cout << "\n"
              << options.runs << " runs of each; the paced run lasts " << options.pacedSeconds
              << " s; the throughput run records " << options.throughputBytes << " bytes.\n";
    values << "runs\t—\t" << options.runs << "\t\t\t\n";
}

static void printNotes() {
    for (const std::string& note : notes) std::cout << "\n- " << note;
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

static Options parseOptions(int argc, char** argv) {
    Options options;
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
        else if (option == "--values")
            options.valuesFile = value;
        else
            throw std::invalid_argument("unknown option " + option);
    }
    if (options.builds.empty()) throw std::invalid_argument("no --build given");
    return options;
}

static Target referenceTarget() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("cannot find the benchmark's own executable");
    return Target{"reference", {std::string(self, static_cast<std::size_t>(length)), "--reference"}, false};
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--reference") == 0) return runReferenceLoop(argc - 2, argv + 2);
    try {
        const Options options = parseOptions(argc, argv);
        const Target reference = referenceTarget();
        if (!observeInRealTime())
            notes.push_back(
                "the device ran at the normal priority (no real-time scheduling allowed): on a busy "
                "machine its times are less exact");
        Results results;
        // The first start of a build loads what later starts find in the
        // caches (and under Wine, starts the prefix's services): not counted.
        for (const Target& build : options.builds) runWithoutDevice(build, "/s /?", 120);
        for (int round = 1; round <= options.runs; ++round) {
            std::cerr << "round " << round << " of " << options.runs << std::endl;
            measureOneRound(options, reference, results);
        }
        std::ofstream valuesFile;
        if (!options.valuesFile.empty()) valuesFile.open(options.valuesFile);
        std::ostream values(options.valuesFile.empty() ? nullptr : valuesFile.rdbuf());
        printTable(options, results, values);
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
