#include "capture.h"

#include "../channels/outputFile.h"
#include "../channels/serialPort.h"
#include "../report/report.h"
#include "markerWindow.h"

std::uint32_t tickTimer(std::uint8_t index, bool restart) {
    if (index >= 2) return 0;
    if (restart) {
        runState.timerStart[index] = GetTickCount();
        return 0;
    }
    // The unsigned difference wraps with the counter: a start at 0xFFFFFFF0 and a count of 0x10
    // give 32.
    return static_cast<std::uint32_t>(GetTickCount() - runState.timerStart[index]);
}

static bool exceeded(std::uint8_t timer, std::int32_t limit) {
    // Exactly the limit is not yet over; a negative limit is exceeded at once, since 0 > -1.
    return static_cast<std::int32_t>(tickTimer(timer, false)) > limit;
}

static bool captureOver() {
    return exceeded(RUN_TIMER, settings.runTime) || exceeded(IDLE_TIMER, settings.idleTime) ||
           runState.status != STATUS_TIME_LIMIT;
}

// Waiting for the start marker: the byte is looked at, never recorded.
static void watchForStart(std::uint8_t byte) {
    push(runState.window, byte, settings.startSeq.length);
    if (matches(runState.window, settings.startSeq)) {
        clear(runState.window);
        settings.startSeq.length = 0;
    }
}

static void record(std::uint8_t byte) {
    writeFileByte(runState.fileHandle, byte);
    ++runState.recordedCount;
    // Tested before the end marker, so a byte that reaches the limit and would also complete the
    // marker ends with the byte limit's status.
    if (settings.maxBytes != 0 && runState.recordedCount >= settings.maxBytes) {
        runState.status = STATUS_BYTE_LIMIT;
        return;
    }
    if (settings.endSeq.length != 0) {
        push(runState.window, byte, settings.endSeq.length);
        if (matches(runState.window, settings.endSeq)) runState.status = STATUS_END_SEEN;
    }
}

// The first tick at which a timer's limit has passed: the limit passes once
// more than its milliseconds have gone by since the timer's restart.
static std::uint32_t tickPast(std::uint8_t timer, std::int32_t limit) {
    return runState.timerStart[timer] + static_cast<std::uint32_t>(limit) + 1;
}

// The tick at which the run or the idle limit can next pass, whichever comes
// first (both lie less than 2^31 ticks ahead, so their difference tells).
static std::uint32_t nextDueTick() {
    const std::uint32_t run = tickPast(RUN_TIMER, settings.runTime);
    const std::uint32_t idle = tickPast(IDLE_TIMER, settings.idleTime);
    return static_cast<std::int32_t>(idle - run) < 0 ? idle : run;
}

// Records what the port has waiting, until none waits or the capture ended.
static void takeWaitingBytes() {
    for (int received = readPortByte(runState.portHandle); received != -1;
         received = readPortByte(runState.portHandle)) {
        const auto byte = static_cast<std::uint8_t>(received);
        tickTimer(IDLE_TIMER, true);
        if (settings.startSeq.length != 0) {
            watchForStart(byte);
            continue;
        }
        record(byte);
        if (runState.status != STATUS_TIME_LIMIT) return;
    }
}

void captureLoop() {
    runState.recordedCount = 0;
    tickTimer(RUN_TIMER, true);
    tickTimer(IDLE_TIMER, true);
    // Time limits are looked at only when no byte is waiting.
    while (!captureOver()) {
        takeWaitingBytes();
        // Asked to stop: every byte that had arrived is in the file by now.
        if (stopRequested()) return;
        // Nothing can change before a byte comes or a limit falls due.
        if (runState.status == STATUS_TIME_LIMIT) awaitPortUntilTick(runState.portHandle, nextDueTick());
    }
}
