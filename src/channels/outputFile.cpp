/*
 * Checks the result of each file call here, so callers go on only with an open file and a written
 * byte.
 */
#include "outputFile.h"

#include "../report/report.h"

HANDLE createOutputFile(const char* fileName) {
    const HANDLE file =
        CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE) reportAndExit(ERR_FILE_WRITE);
    return file;
}

void writeFileByte(HANDLE file, std::uint8_t byte) {
    DWORD countWritten = 0;
    // A call that succeeds without writing counts as failed.
    if (!WriteFile(file, &byte, 1, &countWritten, nullptr) || countWritten != 1) reportAndExit(ERR_FILE_WRITE);
}
