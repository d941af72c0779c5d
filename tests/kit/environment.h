// Settings handed to the test drivers through the environment.
#pragma once

#include <string>

namespace kit {

// The variable's value; `fallback` when it is unset or empty.
std::string environmentOr(const char* name, const std::string& fallback = "");

// The Wine prefix the tests use: WINEPREFIX, or ~/.wine as Wine's own default.
std::string winePrefix();

}  // namespace kit
