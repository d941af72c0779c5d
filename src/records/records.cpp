#include "records.h"

#include "outcomes.h"

#include <cstring>

CaptureSettings settings;
RunState runState;

void setDefaults() {
    settings.baud = 9600;
    settings.runTime = 1000;
    settings.idleTime = 500;
    settings.maxBytes = 0;
    settings.dataBits = 8;
    settings.parity = NOPARITY;
    settings.stopBits = ONESTOPBIT;
    settings.rtsMode = 1;
    settings.dtrMode = 1;
    settings.sendSeq.length = 0;
    settings.startSeq.length = 0;
    settings.endSeq.length = 0;
    std::strcpy(settings.portName, "COM1");
    std::strcpy(settings.fileName, "Pelikord.txt");
    settings.silent = 0;
    settings.portNamed = 0;

    runState.portHandle = INVALID_HANDLE_VALUE;
    runState.fileHandle = INVALID_HANDLE_VALUE;
    runState.window.windowFill = 0;
    runState.status = STATUS_TIME_LIMIT;
}
