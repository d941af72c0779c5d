// The two process-wide records every part of the program reads and writes,
// and the small value types they are made of.
#pragma once

#include "../platform/platform.h"

#include <cstdint>

constexpr int SEQUENCE_CAPACITY = 100;
// Windows' MAX_PATH: 259 characters and the terminator, enough for a Linux
// /dev/serial/by-id link. A longer name is refused, never cut to another.
constexpr int NAME_CAPACITY = 260;

struct ByteSequence {
    std::uint8_t bytes[SEQUENCE_CAPACITY];
    std::uint8_t length;
};

// Bit 0: the line's level while the port is in use; bit 1: its level after
// the capture (1 raised, 0 lowered).
using LineMode = std::uint8_t;
constexpr LineMode LINE_RAISED_IN_USE = 1;
constexpr LineMode LINE_RAISED_AFTER = 2;

struct MarkerWindow {
    std::uint8_t bytes[SEQUENCE_CAPACITY];
    std::uint8_t windowFill;  // bytes held, oldest first
};

struct CaptureSettings {
    std::int32_t baud;
    std::int32_t runTime;
    std::int32_t idleTime;
    std::int32_t maxBytes;  // 0: no limit
    std::uint8_t dataBits;
    std::uint8_t parity;    // DCB parity code
    std::uint8_t stopBits;  // DCB stop-bit code
    LineMode rtsMode;
    LineMode dtrMode;
    std::uint8_t rtsDuring;
    std::uint8_t dtrDuring;
    ByteSequence sendSeq;
    ByteSequence startSeq;  // length 0 once the marker has been seen
    ByteSequence endSeq;
    char portName[NAME_CAPACITY];
    char fileName[NAME_CAPACITY];
    std::int32_t silent;
    std::int32_t portNamed;  // a PORT word was given
};

struct RunState {
    std::uint32_t timerStart[2];  // indexed by RUN_TIMER and IDLE_TIMER
    HANDLE portHandle;
    HANDLE fileHandle;
    MarkerWindow window;
    std::int32_t status;
    std::int32_t recordedCount;
};

extern CaptureSettings settings;
extern RunState runState;

// Sets both records to their defaults (the fields derived or set later by
// the run are left alone).
void setDefaults();
