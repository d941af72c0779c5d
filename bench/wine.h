// The Windows build under Wine, beside a Windows reference reader built with
// the same MinGW (bench/windows/reference.cpp): what a capture costs, its
// own CPU and what Wine's server spent meanwhile, which does the work of a
// Windows kernel for it.
#pragma once

#include "runner.h"
#include "samples.h"

// The keys of the section's samples.
constexpr const char* WINE_SILENT_CPU = "wine silent CPU";  // the process and the server
constexpr const char* WINE_SILENT_SERVER = "wine silent server CPU";
constexpr const char* WINE_PACED = "wine paced";  // the files identical
constexpr const char* WINE_PACED_CPU = "wine paced CPU";
constexpr const char* WINE_PACED_SERVER = "wine paced server CPU";

constexpr int WINE_SILENT_MS = 1000;  // the silent capture's run time
constexpr int WINE_PACED_SECONDS = 1;

struct WineSection {
    Target program;    // pelikord.exe under Wine
    Target reference;  // the Windows reference reader under Wine, named "reference"
    int serverPid;     // the prefix's wineserver, started for the whole benchmark
};

// One round: the silent capture, the program's then the reference's, then
// the paced one.
void measureWineRound(const WineSection& wine, Results& results);
