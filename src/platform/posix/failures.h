// Recording the last failure of a service (lastFailure.cpp), the layer's
// counterpart of Windows's last-error value: a failing service records the
// device or file it tried and the system's error number, or its own refusal,
// and the notes tell it (lastFailure.h, report/notes.h).
#pragma once

#include "../lastFailure.h"

#include <sys/types.h>
#include <istream>
#include <string>

void recordFailure(const std::string& name, int error);
void recordFailure(const std::string& name, Refusal refusal);
// The port asked for is not there (ENOENT): the note lists those that are.
void recordMissingPort(const std::string& name);
// A lock held elsewhere (EWOULDBLOCK) or a terminal in exclusive use (EBUSY).
bool inUse(int error);

// The name of group `gid` in `groups`, lines "name:password:gid:members" as
// in /etc/group; the number itself when no line names it.
std::string groupNameIn(std::istream& groups, gid_t gid);
