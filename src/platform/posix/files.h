// What files.cpp keeps of each handle it opened, for the failure notes.
#pragma once

#include <string>

// The device or file the descriptor was opened on, as resolved; "?" for one
// that CreateFileA did not open.
const std::string& openedName(int fd);
