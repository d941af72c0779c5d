// The whole run, from the argument string to the exit status. Every failure
// ends the process inside the step where it happens.
#include "runSequence.h"
#include "../capture/capture.h"
#include "../channels/outputFile.h"
#include "../channels/serialPort.h"
#include "../cmdline/cmdline.h"
#include "../records/records.h"
#include "../report/report.h"

// Waits until more than the settle delay has passed, so that the first byte
// goes out at the first tick it may; the platform sleeps to that tick where
// it can, and the loop polls where it cannot.
static void settle() {
    tickTimer(RUN_TIMER, true);
    const std::uint32_t firstTickPast = runState.timerStart[RUN_TIMER] + SETTLE_DELAY_MS + 1;
    while (static_cast<std::int32_t>(tickTimer(RUN_TIMER, false)) <= SETTLE_DELAY_MS && !stopRequested())
        sleepUntilTick(firstTickPast);
}

// Nothing more goes out once a stop was asked for: the device is not to be
// started on a job nobody waits for.
static void sendSequence() {
    for (int i = 0; i < MAX_SENT_BYTES && i < settings.sendSeq.length && !stopRequested(); ++i)
        writePortByte(runState.portHandle, settings.sendSeq.bytes[i]);
}

void runPelikord(char* argumentString) {
    setDefaults();
    parseCommandLine(argumentString);
    runState.fileHandle = createOutputFile(settings.fileName);
    keepOffTheConsole(settings.portName, settings.portNamed);
    runState.portHandle = openPort(settings.portName, settings.baud, settings.dataBits, settings.stopBits,
                                   settings.parity, settings.dtrDuring, settings.rtsDuring);
    purgePort(runState.portHandle);
    settle();
    sendSequence();
    captureLoop();
    applyLineEndStates(runState.portHandle, settings.rtsMode, settings.dtrMode);
    reportAndExit(runState.status);
}
