// Reading the kernel's trees and /dev under a root folder: small helpers
// that answer "" or nothing where a part is missing, since sysfs and procfs
// change while we read them.
#include "tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

const char DEV[] = "/dev/";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string pathIn(const std::string& folder, const std::string& name) {
    std::string path = folder;
    path += '/';
    return path += name;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::string linkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    if (size == -1) return {};
    return std::string(target, static_cast<std::size_t>(size));
}

// Empty when some part of it is not there.
std::string realPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result = real;
    std::free(real);
    return result;
}

// A sysfs or procfs value without its line break; empty when there is none.
std::string attribute(const std::string& path) {
    std::ifstream file(path);
    std::string value((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    return value;
}

// The names in `directory` but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// `device` with its links followed, as a path on the machine under `root`;
// as given when it cannot be followed.
std::string followedDevice(const std::string& root, const std::string& device) {
    const std::string real = realPath(root + device);
    if (root.empty()) return real.empty() ? device : real;
    const std::string top = realPath(root);
    if (real.compare(0, top.size(), top) != 0) return device;
    return real.substr(top.size());
}
