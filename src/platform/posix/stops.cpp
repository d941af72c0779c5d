// Stop requests. Once the port is open, SIGINT (Ctrl-C), SIGTERM (timeout, a
// service manager) and SIGHUP (a closed session) ask the run to stop: the
// capture ends as at any other end, with every received byte in the file,
// the lines at their after-capture levels and the port free again; then the
// process ends by the same signal, which is what its caller looks for. Before
// that, and at a second signal, the system's own ending is immediate.
#include "signals.h"

#include "../stops.h"
#include "descriptors.h"

#include <csignal>
#include <cstdio>

static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
static volatile std::sig_atomic_t stopSignal = 0;

static void askToStop(int signal) {
    if (stopSignal == 0) {
        stopSignal = signal;
        return;
    }
    endExclusiveUse();
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered as the handler returns
}

// A signal that the caller had ignored (nohup, a background job) stays so.
// Without SA_RESTART: a wait in progress returns, and the services go on.
void takeStopSignals() {
    for (const int signal : STOP_SIGNALS) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == -1 || current.sa_handler == SIG_IGN) continue;
        struct sigaction stop {};
        stop.sa_handler = askToStop;
        sigemptyset(&stop.sa_mask);
        sigaction(signal, &stop, nullptr);
    }
}

bool stopRequested() { return stopSignal != 0; }

sigset_t holdStopSignals() {
    sigset_t stops;
    sigset_t unheld;
    sigemptyset(&stops);
    for (const int signal : STOP_SIGNALS) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &unheld);  // cannot fail with these arguments
    return unheld;
}

void releaseStopSignals(const sigset_t& unheld) { sigprocmask(SIG_SETMASK, &unheld, nullptr); }

void endIfStopped() {
    if (stopSignal == 0) return;
    std::fflush(stdout);
    endExclusiveUse();
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);
}
