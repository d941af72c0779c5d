// What the devices play and the captures are told, shared by the native
// figures, the fleets and the Wine section.
#pragma once

#include "devsim.h"

#include <cstddef>
#include <string>

constexpr long LINE_RATE = 11520;  // bytes per second at 115200 baud

// Bytes with every value 0..255, in an order that is not a plain count.
devsim::Bytes patternBytes(std::size_t count);

// The device streams once it has received the one byte the program sends, by
// which time the program has purged its port, however slow its start was.
void triggered(devsim::Script& script);

std::size_t pacedBytes(int seconds);

// The pattern at LINE_RATE for `seconds`, from the sent byte on.
devsim::Script pacedScript(int seconds);

// The program's time limits stay clear of the paced stream; the reference
// reader stops at its last byte alone.
std::string pacedWords(int seconds, bool reference);

double pacedDeadline(int seconds);
