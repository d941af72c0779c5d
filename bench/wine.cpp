#include "wine.h"

#include "lines.h"
#include "processCpu.h"

#include <string>

// Far past the silent run time: the capture ends at its run time alone.
constexpr int WINE_SILENT_IDLE_MS = 5000;

struct WineRun {
    RunOutcome outcome;
    double serverMs;  // what the server spent from the start to the end of the run
};

static WineRun runBesideServer(const WineSection& wine, const Target& target, const std::string& words,
                               const devsim::Script& script, double deadlineSeconds) {
    const double before = processCpuMillis(wine.serverPid);
    RunOutcome outcome = runAgainstDevice(target, words, script, deadlineSeconds);
    return {outcome, processCpuMillis(wine.serverPid) - before};
}

static void addCpuBesideServer(Results& results, const char* total, const char* server, const Target& target,
                               const WineRun& run) {
    Samples& both = results[total][target.name];
    both.values.push_back(cpuMillis(run.outcome) + run.serverMs);
    addCpu(both, run.outcome);
    Samples& serverOnly = results[server][target.name];
    serverOnly.values.push_back(run.serverMs);
    addCpu(serverOnly, run.outcome);
}

static void measureSilent(const WineSection& wine, const Target& target, bool reference, Results& results) {
    const std::string runTime = "RUNTIME=" + std::to_string(WINE_SILENT_MS);
    const std::string words = reference ? runTime : runTime + " IDLETIME=" + std::to_string(WINE_SILENT_IDLE_MS);
    const WineRun run = runBesideServer(wine, target, words, {}, 60);
    expectStatus(target, "Wine, silent", run.outcome, 1);
    addCpuBesideServer(results, WINE_SILENT_CPU, WINE_SILENT_SERVER, target, run);
}

static void measurePaced(const WineSection& wine, const Target& target, bool reference, Results& results) {
    const devsim::Script script = pacedScript(WINE_PACED_SECONDS);
    const WineRun run = runBesideServer(wine, target, pacedWords(WINE_PACED_SECONDS, reference), script,
                                        pacedDeadline(WINE_PACED_SECONDS));
    expectStatus(target, "Wine, paced", run.outcome, 3);
    Samples& identical = results[WINE_PACED][target.name];
    identical.identical += run.outcome.file == script.stream ? 1 : 0;
    addCpu(identical, run.outcome);
    addCpuBesideServer(results, WINE_PACED_CPU, WINE_PACED_SERVER, target, run);
}

void measureWineRound(const WineSection& wine, Results& results) {
    measureSilent(wine, wine.program, false, results);
    measureSilent(wine, wine.reference, true, results);
    measurePaced(wine, wine.program, false, results);
    measurePaced(wine, wine.reference, true, results);
}
