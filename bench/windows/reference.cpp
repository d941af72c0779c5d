// The reference reader of the Windows build: the least a capture can do with
// the communications services, measured beside the program under Wine.
//   pelikord-reference PORT=COMn [SEND=hex] MAXBYTES=n | RUNTIME=ms
// It opens the port and the file as the program does and sends its bytes.
// With MAXBYTES it reads whatever has arrived, waiting for the first byte
// when nothing has, until it has recorded MAXBYTES bytes (exit status 3);
// with RUNTIME it blocks in one ReadFile for that long (exit status 1).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

constexpr DWORD CHUNK_BYTES = 4096;
// A paced line never pauses this long; a read that waits it in vain ends the run.
constexpr DWORD PACED_WAIT_MS = 1000;

static std::string valueOf(int argc, char** argv, const char* key) {
    const std::size_t length = std::strlen(key);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], key, length) == 0 && argv[i][length] == '=') return argv[i] + length + 1;
    return {};
}

static HANDLE openRawPort(const std::string& name) {
    const HANDLE port =
        CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return port;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    // Every byte value passes as it is: no flow control, no byte dropped.
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(port, &dcb);
    PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return port;
}

static bool sendBytes(HANDLE port, const std::string& hex) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
        DWORD written = 0;
        if (!WriteFile(port, &byte, 1, &written, nullptr) || written != 1) return false;
    }
    return true;
}

// Each read returns what has arrived, or waits for the first byte to come.
static int readChunks(HANDLE port, HANDLE file, unsigned long maxBytes) {
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, PACED_WAIT_MS, 0, 0};
    if (!SetCommTimeouts(port, &timeouts)) return 104;
    char chunk[CHUNK_BYTES];
    for (unsigned long recorded = 0; recorded < maxBytes;) {
        const DWORD wanted = maxBytes - recorded < CHUNK_BYTES ? static_cast<DWORD>(maxBytes - recorded) : CHUNK_BYTES;
        DWORD got = 0, written = 0;
        if (!ReadFile(port, chunk, wanted, &got, nullptr)) return 104;
        if (got == 0) return 1;
        if (!WriteFile(file, chunk, got, &written, nullptr) || written != got) return 108;
        recorded += got;
    }
    return 3;
}

// One ReadFile that waits the whole run time for a line that stays silent.
static int readOnce(HANDLE port, HANDLE file, DWORD runTimeMs) {
    COMMTIMEOUTS timeouts{0, 0, runTimeMs, 0, 0};
    if (!SetCommTimeouts(port, &timeouts)) return 104;
    char chunk[CHUNK_BYTES];
    DWORD got = 0, written = 0;
    if (!ReadFile(port, chunk, CHUNK_BYTES, &got, nullptr)) return 104;
    if (got > 0 && (!WriteFile(file, chunk, got, &written, nullptr) || written != got)) return 108;
    return 1;
}

int main(int argc, char** argv) {
    const HANDLE port = openRawPort(valueOf(argc, argv, "PORT"));
    const HANDLE file =
        CreateFileA("Pelikord.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE) return 102;
    if (!sendBytes(port, valueOf(argc, argv, "SEND"))) return 103;
    const unsigned long maxBytes = std::strtoul(valueOf(argc, argv, "MAXBYTES").c_str(), nullptr, 10);
    const int status = maxBytes > 0
                           ? readChunks(port, file, maxBytes)
                           : readOnce(port, file, std::strtoul(valueOf(argc, argv, "RUNTIME").c_str(), nullptr, 10));
    // Closed here, as the program closes its port, not by the process's end.
    CloseHandle(port);
    CloseHandle(file);
    return status;
}
