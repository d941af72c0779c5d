// A scripted stand-in for the platform services, for unit tests that run the
// program's own code (compiled once more with redirect.h) without a device, a
// file or a real clock. While a Session is alive every service follows its
// script and every call is recorded; without one they pass through to the
// real services, so tests that never script anything see no difference.
#pragma once

#include "platform/platform.h"
#include "platform/ports.h"

#include <cstdint>
#include <string>
#include <vector>

// The stand-ins, with the parameter types of the services they replace.
HANDLE scriptedCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                           DWORD flagsAndAttributes, HANDLE templateFile);
BOOL scriptedGetCommState(HANDLE handle, DCB* dcb);
BOOL scriptedSetCommState(HANDLE handle, DCB* dcb);
BOOL scriptedSetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts);
BOOL scriptedPurgeComm(HANDLE handle, DWORD flags);
BOOL scriptedEscapeCommFunction(HANDLE handle, DWORD function);
BOOL scriptedReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED overlapped);
BOOL scriptedWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED overlapped);
BOOL scriptedCloseHandle(HANDLE handle);
DWORD scriptedGetTickCount();
int scriptedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
bool scriptedStopRequested();
void scriptedSleepUntilTick(std::uint32_t tick);
void scriptedAwaitPortUntilTick(void* port, std::uint32_t tick);
bool scriptedByteWaiting(void* port);
void scriptedNoteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void scriptedNoteLastFailure();
const char* scriptedDeviceNameOf(const char* name);
bool scriptedIsSystemConsole(const char* device);
std::vector<SerialPort> scriptedSerialPorts();

namespace scripted {

using Bytes = std::vector<std::uint8_t>;

enum class Service {
    CreateFileA,
    GetCommState,
    SetCommState,
    SetCommTimeouts,
    PurgeComm,
    EscapeCommFunction,
    ReadFile,
    WriteFile,
    CloseHandle,
    GetTickCount,
    MessageBoxA,
    AwaitPort,  // awaitPortUntilTick; the tick it was given is the call's value
};
const char* nameOf(Service service);
// Every service but the clock, the message box and the wait for the port
// has a failure form.
bool canFail(Service service);

// A byte from the device and when it arrives, in milliseconds after the
// script began. It waits to be read from then on (ReadFile hands out what has
// arrived, at once, whichever handle it is given); a purge drops it.
struct Arrival {
    std::uint32_t atMs;
    std::uint8_t byte;
};
// `bytes`, the first at `fromMs`, then one every `everyMs`.
std::vector<Arrival> arriving(std::uint32_t fromMs, std::uint32_t everyMs, const Bytes& bytes);

enum class Failure {
    ReturnsFalse,   // CreateFileA: INVALID_HANDLE_VALUE; the others: FALSE
    WritesNothing,  // WriteFile only: succeeds with nothing written
};

struct Script {
    std::vector<Arrival> device;  // in order of arrival
    // The clock stands still between readings: each reading shows the time
    // and then moves it on by readingMicros. At half a millisecond, a loop
    // that reads it twice per round sees every millisecond on both readings.
    std::uint32_t clockStart = 0x00100000;  // what the first reading shows
    std::uint32_t readingMicros = 500;
    int failingCall = 0;  // the n-th call of a service that can fail fails (0: none)
    // From this time on, in milliseconds after the script began, a stop is
    // asked for (as a signal does on POSIX); it cuts a sleep short.
    std::uint32_t stopAtMs = 0xFFFFFFFF;
    // The device, as deviceNameOf names it ("device of COM1"), that is the
    // system console; none when empty.
    std::string console;
    std::vector<SerialPort> ports;  // what serialPorts gives
    Failure failure = Failure::ReturnsFalse;
};

struct Call {
    Service service;
    std::uint64_t atMicros = 0;  // on the fake clock, since the script began
    bool failed = false;         // the script made it fail
    HANDLE handle = nullptr;     // the handle used, or the one CreateFileA gave
    std::string text;            // CreateFileA's name, MessageBoxA's text
    DWORD access = 0;            // CreateFileA
    DWORD creation = 0;          // CreateFileA
    // PurgeComm's flags, EscapeCommFunction's function, GetTickCount's
    // reading, MessageBoxA's style, awaitPortUntilTick's tick
    DWORD value = 0;
    DCB dcb{};                // SetCommState's
    COMMTIMEOUTS timeouts{};  // SetCommTimeouts'
    Bytes bytes;              // WriteFile: what was written; ReadFile: the byte read
};

// The state GetCommState hands out: every field the program leaves alone has
// a value of its own, so that a test can see it come back unchanged.
DCB currentLineState();

class Session {
public:
    explicit Session(Script script);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::vector<Call>& calls() const;
    // What CreateFileA gave for OPEN_EXISTING and CREATE_ALWAYS (nullptr: none).
    HANDLE port() const;
    HANDLE file() const;
    Bytes writtenTo(HANDLE handle) const;  // what WriteFile wrote there
    Bytes received() const;                // the bytes ReadFile delivered
    int failableCalls() const;             // calls of services that can fail
    // The notes for a person, a line each; noteLastFailure shows as
    // "(last failure)", deviceNameOf("COM1") as "device of COM1".
    const std::vector<std::string>& notes() const;
};

}  // namespace scripted
