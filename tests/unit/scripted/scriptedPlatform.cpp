// Compiled without redirect.h: the names without the prefix are the real
// services, which an unscripted call passes through to.
#include "scriptedPlatform.h"

#include "platform/names.h"
#include "platform/ports.h"
#include "report/notes.h"

#include "kit/formatted.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace scripted {

namespace {

// Time here is simulated: nowMicros moves only when the program reads the clock. nextArrival is
// the index of the first scripted byte neither read nor purged yet, and handlesGiven numbers the
// successful opens.
struct State {
    Script script;
    std::vector<Call> calls;
    std::uint64_t nowMicros = 0;
    std::size_t nextArrival = 0;
    int failable = 0;
    std::uintptr_t handlesGiven = 0;
    HANDLE port = nullptr;
    HANDLE file = nullptr;
    std::vector<std::string> notes;
};

State* active = nullptr;

// A loop that never ends would otherwise fill the memory before the test's
// time-out: the longest scripted run makes a few thousand calls.
constexpr std::size_t CALL_LIMIT = 200000;

Call& record(Service service, HANDLE handle) {
    if (active->calls.size() >= CALL_LIMIT)
        throw std::runtime_error("more than 200000 platform calls: the program does not stop");
    Call call;
    call.service = service;
    call.atMicros = active->nowMicros;
    call.handle = handle;
    if (canFail(service) && ++active->failable == active->script.failingCall) call.failed = true;
    active->calls.push_back(std::move(call));
    return active->calls.back();
}

// Looks only at the next arrival, so the script must list arrivals in time order. The milliseconds
// are widened before the multiplication: 5000000 ms is 5000000000 microseconds, too large for 32
// bits.
bool byteWaiting() {
    const std::vector<Arrival>& device = active->script.device;
    return active->nextArrival < device.size() &&
           std::uint64_t{device[active->nextArrival].atMs} * 1000u <= active->nowMicros;
}

// When, on the fake clock, the tick count first reads `tick`; now, for a
// tick that has come.
std::uint64_t microsOfTick(std::uint32_t tick) {
    const DWORD now = active->script.clockStart + static_cast<DWORD>(active->nowMicros / 1000u);
    const auto ticksLeft = static_cast<std::int32_t>(tick - now);
    if (ticksLeft <= 0) return active->nowMicros;
    return (active->nowMicros / 1000u + static_cast<std::uint64_t>(ticksLeft)) * 1000u;
}

// Moves the clock on to `micros`, or to the stop if that comes first.
void waitUntil(std::uint64_t micros) {
    const std::uint64_t stopAt = std::uint64_t{active->script.stopAtMs} * 1000u;
    active->nowMicros = std::max(active->nowMicros, std::min(micros, stopAt));
}

// When the next byte arrives; never, once the script has sent them all.
std::uint64_t nextArrivalMicros() {
    const std::vector<Arrival>& device = active->script.device;
    return active->nextArrival < device.size() ? std::uint64_t{device[active->nextArrival].atMs} * 1000u : UINT64_MAX;
}

}  // namespace

const char* nameOf(Service service) {
    switch (service) {
    case Service::CreateFileA: return "CreateFileA";
    case Service::GetCommState: return "GetCommState";
    case Service::SetCommState: return "SetCommState";
    case Service::SetCommTimeouts: return "SetCommTimeouts";
    case Service::PurgeComm: return "PurgeComm";
    case Service::EscapeCommFunction: return "EscapeCommFunction";
    case Service::ReadFile: return "ReadFile";
    case Service::WriteFile: return "WriteFile";
    case Service::CloseHandle: return "CloseHandle";
    case Service::GetTickCount: return "GetTickCount";
    case Service::MessageBoxA: return "MessageBoxA";
    case Service::AwaitPort: return "awaitPortUntilTick";
    }
    return "?";
}

bool canFail(Service service) {
    return service != Service::GetTickCount && service != Service::MessageBoxA && service != Service::AwaitPort;
}

// From 100 ms, every 5 ms, three bytes arrive at 100, 105 and 110. An interval of 0 makes all
// arrive together, and no bytes give an empty list.
std::vector<Arrival> arriving(std::uint32_t fromMs, std::uint32_t everyMs, const Bytes& bytes) {
    std::vector<Arrival> arrivals;
    std::uint32_t at = fromMs;
    for (const std::uint8_t byte : bytes) {
        arrivals.push_back({at, byte});
        at += everyMs;
    }
    return arrivals;
}

// The line as scriptedGetCommState reports it. A field that the program does not overwrite keeps
// its value from here, such as 1200 baud or 6 data bits, and so shows in the DCB recorded by the
// next SetCommState.
DCB currentLineState() {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 1200;
    dcb.fBinary = 0;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fErrorChar = 0;
    dcb.fNull = 1;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fAbortOnError = 1;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 6;
    dcb.Parity = SPACEPARITY;
    dcb.StopBits = ONE5STOPBITS;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '~';
    return dcb;
}

Session::Session(Script script) {
    // Throws before `active` is touched, so the session already running keeps its state.
    if (active != nullptr) throw std::logic_error("a scripted session is already running");
    active = new State;
    active->script = std::move(script);
}

// Frees the record, so references obtained from calls() or notes() end here. Later calls reach the
// real services again.
Session::~Session() {
    delete active;
    active = nullptr;
}

const std::vector<Call>& Session::calls() const { return active->calls; }
HANDLE Session::port() const { return active->port; }
HANDLE Session::file() const { return active->file; }
int Session::failableCalls() const { return active->failable; }
const std::vector<std::string>& Session::notes() const { return active->notes; }

// Joins the writes to one handle in call order. A failed write adds nothing, because its bytes are
// never recorded.
Bytes Session::writtenTo(HANDLE handle) const {
    Bytes written;
    for (const Call& call : active->calls)
        if (call.service == Service::WriteFile && call.handle == handle)
            written.insert(written.end(), call.bytes.begin(), call.bytes.end());
    return written;
}

// Only bytes handed to the program count; those dropped by a purge do not appear.
Bytes Session::received() const {
    Bytes bytes;
    for (const Call& call : active->calls)
        if (call.service == Service::ReadFile) bytes.insert(bytes.end(), call.bytes.begin(), call.bytes.end());
    return bytes;
}

}  // namespace scripted

using scripted::active;
using scripted::Call;
using scripted::record;
using scripted::Service;

HANDLE scriptedCreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD creation,
                           DWORD flagsAndAttributes, HANDLE templateFile) {
    if (active == nullptr)
        return CreateFileA(name, access, shareMode, security, creation, flagsAndAttributes, templateFile);
    // Recorded with the invalid handle first, so a failed open keeps that value in the record.
    Call& call = record(Service::CreateFileA, INVALID_HANDLE_VALUE);
    call.text = name;
    call.access = access;
    call.creation = creation;
    if (call.failed) return INVALID_HANDLE_VALUE;
    // Small, distinct and never INVALID_HANDLE_VALUE.
    call.handle = reinterpret_cast<HANDLE>(0x5000 + 0x10 * ++active->handlesGiven);
    // The creation mode tells the two apart: the first successful OPEN_EXISTING is taken as the
    // port, the first CREATE_ALWAYS as the file. Later opens appear only among the calls.
    if (creation == OPEN_EXISTING && active->port == nullptr) active->port = call.handle;
    if (creation == CREATE_ALWAYS && active->file == nullptr) active->file = call.handle;
    return call.handle;
}

BOOL scriptedGetCommState(HANDLE handle, DCB* dcb) {
    if (active == nullptr) return GetCommState(handle, dcb);
    Call& call = record(Service::GetCommState, handle);
    if (call.failed) return FALSE;
    *dcb = call.dcb = scripted::currentLineState();
    return TRUE;
}

BOOL scriptedSetCommState(HANDLE handle, DCB* dcb) {
    if (active == nullptr) return SetCommState(handle, dcb);
    Call& call = record(Service::SetCommState, handle);
    // Copied before the failure is considered, so refused settings can be examined too.
    call.dcb = *dcb;
    return call.failed ? FALSE : TRUE;
}

BOOL scriptedSetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    if (active == nullptr) return SetCommTimeouts(handle, timeouts);
    Call& call = record(Service::SetCommTimeouts, handle);
    call.timeouts = *timeouts;
    return call.failed ? FALSE : TRUE;
}

BOOL scriptedPurgeComm(HANDLE handle, DWORD flags) {
    if (active == nullptr) return PurgeComm(handle, flags);
    Call& call = record(Service::PurgeComm, handle);
    call.value = flags;
    if (call.failed) return FALSE;
    // Drops only what has arrived by the simulated time. At 20 ms, arrivals due at 10 and 20 go,
    // while one due at 30 can still be read later.
    if ((flags & PURGE_RXCLEAR) != 0)
        while (scripted::byteWaiting()) ++active->nextArrival;
    return TRUE;
}

BOOL scriptedEscapeCommFunction(HANDLE handle, DWORD function) {
    if (active == nullptr) return EscapeCommFunction(handle, function);
    Call& call = record(Service::EscapeCommFunction, handle);
    call.value = function;
    return call.failed ? FALSE : TRUE;
}

BOOL scriptedReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD countRead, LPOVERLAPPED overlapped) {
    if (active == nullptr) return ReadFile(handle, buffer, count, countRead, overlapped);
    Call& call = record(Service::ReadFile, handle);
    *countRead = 0;
    if (call.failed) return FALSE;
    // As the port does with the program's timeouts: what has arrived, at
    // once; else the first byte to arrive before the next tick; else none.
    if (!scripted::byteWaiting()) {
        const DWORD now = active->script.clockStart + static_cast<DWORD>(active->nowMicros / 1000u);
        scripted::waitUntil(std::min(scripted::microsOfTick(now + 1), scripted::nextArrivalMicros()));
    }
    while (*countRead < count && scripted::byteWaiting()) {
        const std::uint8_t byte = active->script.device[active->nextArrival++].byte;
        static_cast<std::uint8_t*>(buffer)[(*countRead)++] = byte;
        call.bytes.push_back(byte);
    }
    return TRUE;
}

BOOL scriptedWriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD countWritten, LPOVERLAPPED overlapped) {
    if (active == nullptr) return WriteFile(handle, buffer, count, countWritten, overlapped);
    Call& call = record(Service::WriteFile, handle);
    *countWritten = 0;
    // With WritesNothing the call reports success and a count of 0, like a port write that ran out
    // of time, so the caller must compare counts to notice. Any other failure returns FALSE.
    if (call.failed) return active->script.failure == scripted::Failure::WritesNothing ? TRUE : FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    call.bytes.assign(bytes, bytes + count);
    *countWritten = count;
    return TRUE;
}

BOOL scriptedCloseHandle(HANDLE handle) {
    if (active == nullptr) return CloseHandle(handle);
    return record(Service::CloseHandle, handle).failed ? FALSE : TRUE;
}

DWORD scriptedGetTickCount() {
    if (active == nullptr) return GetTickCount();
    Call& call = record(Service::GetTickCount, nullptr);
    // The reading is taken before time advances, so the first one equals clockStart. With
    // readingMicros at 250, four readings make a millisecond. The sum wraps as a real tick count
    // does: a clockStart of 0xFFFFFFFF reads 0 after 1 ms.
    call.value = active->script.clockStart + static_cast<DWORD>(active->nowMicros / 1000u);
    active->nowMicros += active->script.readingMicros;
    return call.value;
}

int scriptedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    if (active == nullptr) return MessageBoxA(owner, text, caption, style);
    Call& call = record(Service::MessageBoxA, nullptr);
    call.text = text;
    call.value = style;
    return IDOK;
}

bool scriptedStopRequested() {
    if (active == nullptr) return stopRequested();
    // Depends on the simulated clock, so a loop that never calls GetTickCount never sees the stop.
    // With stopAtMs 0 it is asked for from the start. The query itself is not recorded.
    return active->nowMicros >= std::uint64_t{active->script.stopAtMs} * 1000u;
}

// As a sleep on POSIX does.
void scriptedSleepUntilTick(std::uint32_t tick) {
    if (active == nullptr) return sleepUntilTick(tick);
    scripted::waitUntil(scripted::microsOfTick(tick));
}

// As the wait on POSIX does: to the tick, or to the next byte's arrival if
// that comes first; the tick asked for is recorded.
void scriptedAwaitPortUntilTick(void* port, std::uint32_t tick) {
    if (active == nullptr) return awaitPortUntilTick(port, tick);
    record(Service::AwaitPort, port).value = tick;
    scripted::waitUntil(std::min(scripted::microsOfTick(tick), scripted::nextArrivalMicros()));
}

bool scriptedByteWaiting(void* port) {
    if (active == nullptr) return byteWaiting(port);
    return scripted::byteWaiting();
}

void scriptedNoteLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = kit::formatted(format, arguments);
    va_end(arguments);
    // The finished line goes through "%s" so that a percent sign in it is not read as a format
    // again.
    if (active == nullptr) return noteLine("%s", line.c_str());
    active->notes.push_back(line);
}

// Unscripted, nothing: the platform's own account depends on what failed
// earlier in the test process, and has tests of its own.
void scriptedNoteLastFailure() {
    if (active != nullptr) active->notes.emplace_back("(last failure)");
}

const char* scriptedDeviceNameOf(const char* name) {
    // Static because the caller gets a pointer into it, which holds only until the next call
    // replaces the text.
    static std::string device;
    device = "device of " + std::string(name);
    return device.c_str();
}

std::vector<SerialPort> scriptedSerialPorts() { return active == nullptr ? serialPorts() : active->script.ports; }

bool scriptedIsSystemConsole(const char* device) {
    if (active == nullptr) return isSystemConsole(device);
    return !active->script.console.empty() && active->script.console == device;
}
