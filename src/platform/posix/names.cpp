// Windows names on a case-sensitive file system: the parser hands us upper-
// cased names, so each path component that does not exist in the exact
// spelling is matched against the directory's entries ignoring ASCII case.
#include "../names.h"

#include <string>

#include <dirent.h>
#include <sys/stat.h>

static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

static bool equalIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return i == a.size() && b[i] == '\0';
}

static bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// COMn and \\.\COMn (n from 1) name the n-th serial port, /dev/ttyS(n-1).
static bool comPortPath(std::string name, std::string& path) {
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    if (name.size() < 4 || !equalIgnoringCase(name.substr(0, 3), "com")) return false;
    unsigned long number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || number > 100000) return false;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    if (number == 0) return false;
    path = "/dev/ttyS" + std::to_string(number - 1);
    return true;
}

// The one entry of `directory` whose name equals `component` ignoring case;
// empty when there is none or more than one.
static std::string uniqueCaseMatch(const std::string& directory, const std::string& component) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return {};
    std::string match;
    int matches = 0;
    while (const dirent* entry = readdir(dir))
        if (equalIgnoringCase(component, entry->d_name)) {
            match = entry->d_name;
            ++matches;
        }
    closedir(dir);
    return matches == 1 ? match : std::string{};
}

// The path to open for a Windows-style name.
static std::string resolveName(const char* name) {
    std::string path;
    if (comPortPath(name, path)) return path;
    const std::string given = name;
    std::size_t begin = 0;
    if (!given.empty() && given[0] == '/') {
        path = "/";
        begin = 1;
    }
    while (begin <= given.size()) {
        std::size_t end = given.find('/', begin);
        if (end == std::string::npos) end = given.size();
        std::string component = given.substr(begin, end - begin);
        const std::string directory = path;
        if (!component.empty() && component != "." && component != ".." && !exists(directory + component)) {
            const std::string match = uniqueCaseMatch(directory, component);
            if (!match.empty()) component = match;
        }
        path += component;
        if (end < given.size()) path += '/';
        begin = end + 1;
    }
    return path;
}

const char* deviceNameOf(const char* name) {
    static std::string device;
    device = resolveName(name);
    return device.c_str();
}
