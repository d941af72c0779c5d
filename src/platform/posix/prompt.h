// What noteLastFailure tells (prompt.cpp). A failing service records the
// device or file it tried and the system's error number, or its own reason.
#pragma once

#include <string>
#include <vector>

void recordFailure(const std::string& name, int error);
void recordFailure(const std::string& name, const char* reason);
// The lines noteLastFailure writes; none when nothing failed.
std::vector<std::string> lastFailureNote();
