// The kernel's trees (sysfs, procfs) and /dev, read under a root folder
// ("" is "/"; the tests give a tree of their own) without opening any device
// (tree.cpp).
#pragma once

#include <string>
#include <vector>

extern const char DEV[];  // "/dev/", where a tty's device is

bool isDigit(char c);
std::string baseName(const std::string& path);
// `folder`/`name`.
std::string pathIn(const std::string& folder, const std::string& name);
// The path without its last part; empty for a path without a slash.
std::string parentOf(const std::string& path);
// Whether there is an entry at `path` (a link need not lead anywhere).
bool exists(const std::string& path);
// Where the link at `path` points, as written; empty for no link.
std::string linkTarget(const std::string& path);
// `path` with every link followed; empty when some part of it is not there.
std::string realPath(const std::string& path);
// A sysfs or procfs value without its line break; empty when there is none.
std::string attribute(const std::string& path);
// The names in `directory` but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory);
// `device` with its links followed, as a path on the machine under `root`;
// as given when it cannot be followed.
std::string followedDevice(const std::string& root, const std::string& device);
