#include "serialPort.h"

#include "../platform/names.h"
#include "../platform/ports.h"
#include "../report/notes.h"
#include "../report/report.h"

#include <cstdio>
#include <cstring>

static void configureLine(DCB& dcb, std::int32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                          std::uint8_t parity, std::uint8_t dtrDuring, std::uint8_t rtsDuring) {
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = 1;
    dcb.fParity = 1;
    // With no handshake on either side, RTS and DTR hold a fixed level during the run and can be
    // switched by hand at its end.
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = dtrDuring ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 1;
    dcb.fNull = 0;
    dcb.fRtsControl = rtsDuring ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
}

void keepOffTheConsole(const char* portName, std::int32_t portNamed) {
    const char* device = deviceNameOf(portName);
    if (!isSystemConsole(device)) return;
    if (portNamed == 0) {
        char reason[MESSAGE_CAPACITY];
        std::snprintf(reason, sizeof reason, "%s is %s, the system console here: give PORT=", portName, device);
        reportAndExit(ERR_OPEN, portName, reason);
    }
    if (messagesShown()) noteLine("%s is the system console here", device);
}

static bool isBareCom(const char* portName) {
    return std::strncmp(portName, "COM", 3) == 0 && portName[3] != '\0' &&
           std::strspn(portName + 3, "0123456789") == std::strlen(portName + 3);
}

// Windows opens COM1 to COM9 by name, but a port of any number only as
// \\.\COMn, and a bare COM12 would be a file of that name in the working
// folder: every bare COMn is opened as \\.\COMn, written into `opened`.
static const char* nameToOpen(const char* portName, char (&opened)[NAME_CAPACITY + 4]) {
    if (!isBareCom(portName)) return portName;
    std::snprintf(opened, sizeof opened, "\\\\.\\%s", portName);
    return opened;
}

HANDLE openPort(const char* portName, std::int32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                std::uint8_t parity, std::uint8_t dtrDuring, std::uint8_t rtsDuring) {
    char opened[NAME_CAPACITY + 4];
    const HANDLE port =
        CreateFileA(nameToOpen(portName, opened), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) reportAndExit(ERR_OPEN, portName);
    DCB dcb{};
    if (!GetCommState(port, &dcb)) reportAndExit(ERR_GET_STATE);
    configureLine(dcb, baud, dataBits, stopBits, parity, dtrDuring, rtsDuring);
    if (!SetCommState(port, &dcb)) reportAndExit(ERR_SET_STATE);
    // A read returns at once with a byte that is waiting, else as soon as
    // one arrives, else with none after READ_WAIT_MS: the capture sleeps in
    // the driver between bytes, and still looks at its limits at every step
    // of the tick count. Of Windows' two ways to ask for that, the interval
    // and multiplier at MAXDWORD say it for a read of any length; a total
    // timeout alone says it only for a read of one byte.
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, READ_WAIT_MS, 0, WRITE_TIMEOUT_MS};
    if (!SetCommTimeouts(port, &timeouts)) reportAndExit(ERR_SET_TIMEOUTS);
    return port;
}

void purgePort(HANDLE port) { PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR); }

int readPortByte(HANDLE port) {
    std::uint8_t byte = 0;
    DWORD countRead = 0;
    if (!ReadFile(port, &byte, 1, &countRead, nullptr)) reportAndExit(ERR_PORT_READ);
    // A received 0xFF comes back as 255 and so stays distinct from -1.
    return countRead == 1 ? byte : -1;
}

void writePortByte(HANDLE port, std::uint8_t byte) {
    DWORD countWritten = 0;
    // A write that times out can still report success, with a count of 0; the count is what
    // reveals it.
    if (!WriteFile(port, &byte, 1, &countWritten, nullptr) || countWritten != 1) reportAndExit(ERR_PORT_WRITE);
}

void applyLineEndStates(HANDLE port, LineMode rtsMode, LineMode dtrMode) {
    // Mode 1 is raised in use and lowered here; mode 2 is the reverse.
    EscapeCommFunction(port, (rtsMode & LINE_RAISED_AFTER) ? SETRTS : CLRRTS);
    EscapeCommFunction(port, (dtrMode & LINE_RAISED_AFTER) ? SETDTR : CLRDTR);
}
