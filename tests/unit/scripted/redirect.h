// Forced into every source of the program's scripted copy (-include): the
// services keep their declarations from platform.h, and every use after this
// point calls the scripted stand-in instead.
#pragma once

#include "platform/platform.h"
#include "scriptedPlatform.h"

#define CreateFileA scriptedCreateFileA
#define GetCommState scriptedGetCommState
#define SetCommState scriptedSetCommState
#define SetCommTimeouts scriptedSetCommTimeouts
#define PurgeComm scriptedPurgeComm
#define EscapeCommFunction scriptedEscapeCommFunction
#define ReadFile scriptedReadFile
#define WriteFile scriptedWriteFile
#define CloseHandle scriptedCloseHandle
#define GetTickCount scriptedGetTickCount
#define MessageBoxA scriptedMessageBoxA
#define stopRequested scriptedStopRequested
#define sleepUntilTick scriptedSleepUntilTick
#define awaitPortUntilTick scriptedAwaitPortUntilTick
#define noteLine scriptedNoteLine
#define noteLastFailure scriptedNoteLastFailure
#define deviceNameOf scriptedDeviceNameOf
#define isSystemConsole scriptedIsSystemConsole
#define serialPortLines scriptedSerialPortLines
