/*
 * Splits each line of the table at white space and keeps those shaped like a data row, so a file
 * that can't be opened gives an empty map.
 */
#include "syscalls.h"

#include <fstream>
#include <sstream>
#include <vector>

// Rows look like "% time  seconds  usecs/call  calls  [errors]  syscall".
std::map<std::string, SyscallCount> readStraceSummary(const std::string& path) {
    std::map<std::string, SyscallCount> counts;
    std::ifstream summary(path);
    for (std::string line; std::getline(summary, line);) {
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.size() < 5 || words.size() > 6 || words.back() == "total" || words.back() == "syscall") continue;
        // The dashed rule under the header has as many words as a row; this test keeps its dashes
        // from std::stol, which would throw.
        if (words[3].find_first_not_of("0123456789") != std::string::npos) continue;
        SyscallCount& count = counts[words.back()];
        count.calls = std::stol(words[3]);
        count.errors = words.size() == 6 ? std::stol(words[4]) : 0;
    }
    return counts;
}
