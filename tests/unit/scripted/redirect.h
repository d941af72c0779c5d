// Forced into every source of the program's scripted copy (-include): the
// services keep their declarations from platform.h, and every use after this
// point calls the scripted stand-in instead. The notes (report/notes.h) are
// stood in for as a whole, at the seam where the words meet the platform:
// the scripted copy leaves their source out (tests/CMakeLists.txt).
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
#define byteWaiting scriptedByteWaiting
#define noteLine scriptedNoteLine
#define noteLastFailure scriptedNoteLastFailure
#define deviceNameOf scriptedDeviceNameOf
#define isSystemConsole scriptedIsSystemConsole
#define serialPorts scriptedSerialPorts
