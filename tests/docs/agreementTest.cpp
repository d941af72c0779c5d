// The keyword list of README.md (its Usage table) and of the manual page (its
// Keywords section) against the program: the same keywords as the parser's
// table, the same defaults as a run without words, and the values, ranges and
// name lengths that the parser really takes, refuses or lowers. The Windows
// zip's README is held to the keywords, defaults and name lengths. The exit
// statuses of all three are the program's outcome codes, and README's
// messages are the program's.
#include "cmdline/cmdline.h"
#include "kit/processEnd.h"
#include "report/report.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// What one document says about one keyword.
struct Entry {
    std::string defaultValue;      // the first word of the default, normalised
    std::string values;            // the text that gives the values
    std::set<std::string> listed;  // the values listed one by one
};
using Document = std::map<std::string, Entry>;

std::string normalisedDefault(const std::string& keyword, std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    std::istringstream words(text);
    std::string first;
    words >> first;
    while (!first.empty() && std::string(".,;").find(first.back()) != std::string::npos) first.pop_back();
    if (first == "nothing") first = "none";
    if (keyword == "PARITY" && first == "none") first = "N";
    return first;
}

std::set<std::string> backticked(const std::string& text) {
    std::set<std::string> tokens;
    const std::regex token("`([^`]+)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
        tokens.insert((*it)[1]);
    return tokens;
}

std::set<std::string> numbers(const std::string& text) {
    std::set<std::string> found;
    const std::regex number("\\d+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// README.md: the rows of the table under "## Usage" whose first cell names
// keywords in backticks.
Document readmeKeywords(const std::string& text) {
    Document document;
    bool inUsage = false;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("## ", 0) == 0) inUsage = line == "## Usage";
        if (!inUsage || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell));
        if (cells.size() < 3) continue;
        for (const std::string& keyword : backticked(cells[0])) {
            Entry& entry = document[keyword];
            entry.defaultValue = normalisedDefault(keyword, cells[2]);
            entry.values = cells[1];
            entry.listed = backticked(cells[1]);
            if (entry.listed.empty() && cells[1].find(" to ") == std::string::npos) entry.listed = numbers(cells[1]);
        }
    }
    return document;
}

// A roff line as plain text: the arguments of a font request run together
// (alternating fonts), the escapes a reader sees as characters replaced.
std::string roffText(const std::string& line) {
    std::string text = line;
    const std::regex request("^\\.(BR|BI|IB|RB|IR|RI|B|I)(?: (.*))?$");
    std::smatch match;
    if (std::regex_match(line, match, request)) {
        text.clear();
        const bool alternating = match[1].length() == 2;
        std::istringstream arguments(match[2].str());
        for (std::string argument; arguments >> argument;) {
            if (!alternating && !text.empty()) text += ' ';
            text += argument;
        }
    } else if (!line.empty() && line[0] == '.') {
        return "";
    }
    for (const auto& [escape, plain] :
         std::vector<std::pair<std::string, std::string>>{{"\\-", "-"}, {"\\&", ""}, {"\\(aq", "'"}, {"\\e", "\\"}}) {
        for (std::size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), plain);
    }
    return text;
}

// The manual page: each .TP of the Keywords section starts an entry, .BI
// KEYWORD= names it (.TQ adds a second name); a .TP inside .RS belongs to
// the entry. The values listed are the .B words without "=".
Document manKeywords(const std::string& text) {
    Document document;
    bool inKeywords = false;
    int depth = 0;
    std::vector<std::string> names;
    std::string body;
    std::set<std::string> listed;
    const auto finish = [&] {
        for (const std::string& name : names) {
            Entry& entry = document[name];
            const std::regex defaultSentence("Default: ([^ ]+)");
            std::smatch match;
            if (std::regex_search(body, match, defaultSentence)) entry.defaultValue = normalisedDefault(name, match[1]);
            entry.values = body;
            entry.listed = listed;
            if (entry.listed.empty()) {  // "5, 6, 7 or 8" in the first sentence
                const std::regex list(":\\s*((\\d+, )+\\d+ or \\d+)\\.");
                if (std::regex_search(body, match, list)) entry.listed = numbers(match[1]);
            }
        }
        names.clear();
        body.clear();
        listed.clear();
    };
    std::string previous;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0) {
            if (inKeywords) finish();
            inKeywords = line == ".SS Keywords";
            continue;
        }
        if (!inKeywords) continue;
        if (line == ".RS") ++depth;
        if (line == ".RE") --depth;
        if (line == ".TP" && depth == 0) finish();
        const std::regex name("^\\.BI ([A-Z]+)= .*");
        std::smatch match;
        if (std::regex_match(line, match, name) && (previous == ".TP" || previous == ".TQ")) {
            names.push_back(match[1]);
        } else {
            if (line.rfind(".B ", 0) == 0 && line.find('=') == std::string::npos) listed.insert(roffText(line));
            const std::string plain = roffText(line);
            if (!plain.empty()) body += (body.empty() ? "" : " ") + plain;
        }
        previous = line;
    }
    return document;
}

// docs/windows-readme.txt (the zip's README.txt): its keyword list, one entry
// per "  KEYWORD=example" line and the lines indented under it, the default
// in the entry's last brackets.
Document windowsReadmeKeywords(const std::string& text) {
    Document document;
    std::vector<std::string> names;
    std::string body;
    const auto finish = [&] {
        const std::size_t open = body.rfind('['), close = body.rfind(']');
        for (const std::string& name : names) document[name].values = body;
        for (const std::string& name : names)
            if (open != std::string::npos && close > open)
                document[name].defaultValue = normalisedDefault(name, body.substr(open + 1, close - open - 1));
            else
                document[name].defaultValue = "(none given)";
        names.clear();
        body.clear();
    };
    bool inList = false;
    const std::regex entry("^  ([A-Z]+)=[^ ,]*(, ([A-Z]+)=[^ ]*)? +(.*)$");
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("Keywords", 0) == 0) inList = true;
        if (!inList) continue;
        std::smatch match;
        if (std::regex_match(line, match, entry)) {
            finish();
            names.push_back(match[1]);
            if (match[3].matched) names.push_back(match[3]);
            body = match[4];
        } else if (line.rfind("    ", 0) == 0 && !names.empty()) {
            body += " " + trimmed(line);
        } else if (!names.empty()) {
            finish();
            break;
        }
    }
    return document;
}

// The exit statuses each document lists, with README's message for each
// ("" where it gives none in backticks).
using Statuses = std::map<int, std::string>;

// README.md: the rows of the table under "### Exit status".
Statuses readmeStatuses(const std::string& text) {
    Statuses statuses;
    bool inTable = false;
    const std::regex row("^\\| (\\d+) \\|[^|]*\\|(.*)\\|$");
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("#", 0) == 0) inTable = line == "### Exit status";
        std::smatch match;
        if (!inTable || !std::regex_match(line, match, row)) continue;
        const std::set<std::string> messages = backticked(match[2]);
        statuses[std::stoi(match[1])] = messages.empty() ? "" : *messages.begin();
    }
    return statuses;
}

// The manual page: the ".B N" right after each .TP of EXIT STATUS.
Statuses manStatuses(const std::string& text) {
    Statuses statuses;
    bool inSection = false;
    std::string previous;
    const std::regex status("^\\.B (\\d+)$");
    for (const std::string& line : linesOf(text)) {
        if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH EXIT STATUS";
        std::smatch match;
        if (inSection && previous.rfind(".TP", 0) == 0 && std::regex_match(line, match, status))
            statuses[std::stoi(match[1])] = "";
        previous = line;
    }
    return statuses;
}

// docs/windows-readme.txt: the lines "  N  meaning" or "  N-M  meaning" under
// "Exit status".
Statuses windowsReadmeStatuses(const std::string& text) {
    Statuses statuses;
    bool inList = false;
    const std::regex entry("^  (\\d+)(-(\\d+))? +.*$");
    for (const std::string& line : linesOf(text)) {
        if (line == "Exit status") inList = true;
        if (!inList) continue;
        std::smatch match;
        if (std::regex_match(line, match, entry)) {
            const int last = match[3].matched ? std::stoi(match[3]) : std::stoi(match[1]);
            for (int status = std::stoi(match[1]); status <= last; ++status) statuses[status] = "";
        } else if (!statuses.empty() && !line.empty()) {
            break;
        }
    }
    return statuses;
}

// --- the program --------------------------------------------------------------

// Parses the words from the defaults, silently; the outcome (-1: parsed).
int parse(const std::string& words) {
    std::string text = words;
    setDefaults();
    settings.silent = 1;
    return endCodeOf([&] { parseCommandLine(text.data()); });
}

std::string levels(LineMode mode) { return std::to_string(mode & 1) + std::to_string((mode >> 1) & 1); }
std::string sequence(const ByteSequence& bytes) { return bytes.length == 0 ? "none" : "set"; }

// How to read each keyword's setting back, as the docs write it.
const std::map<std::string, std::function<std::string()>>& settingOf() {
    static const std::map<std::string, std::function<std::string()>> readers = {
        {"PORT", [] { return std::string(settings.portName); }},
        {"BAUD", [] { return std::to_string(settings.baud); }},
        {"DATA", [] { return std::to_string(settings.dataBits); }},
        {"PARITY", [] { return std::string(1, "NOEMS"[settings.parity]); }},
        {"STOP", [] { return std::string(settings.stopBits == ONESTOPBIT ? "1" : "2"); }},
        {"RTS", [] { return levels(settings.rtsMode); }},
        {"DTR", [] { return levels(settings.dtrMode); }},
        {"SEND", [] { return sequence(settings.sendSeq); }},
        {"START", [] { return sequence(settings.startSeq); }},
        {"END", [] { return sequence(settings.endSeq); }},
        {"MAXBYTES", [] { return std::to_string(settings.maxBytes); }},
        {"RUNTIME", [] { return std::to_string(settings.runTime); }},
        {"IDLETIME", [] { return std::to_string(settings.idleTime); }},
        {"FILE", [] { return std::string(settings.fileName); }},
    };
    return readers;
}

// The setting a word leaves, or "refused".
std::string outcomeOf(const std::string& keyword, const std::string& value) {
    const int outcome = parse(keyword + "=" + value);
    if (outcome == 101) return "refused";
    if (outcome != -1) return "ended with " + std::to_string(outcome);
    return settingOf().at(keyword)();
}

// The keywords of the parser's table, in its order.
std::vector<std::string> programKeywords() {
    std::vector<std::string> names;
    for (std::size_t index = 0; keywordName(index) != nullptr; ++index) names.emplace_back(keywordName(index));
    return names;
}

// Every value of one or two printable characters the parser takes for KEYWORD
// (the command line is upper-cased first, so no lower-case letters).
std::set<std::string> acceptedShortValues(const std::string& keyword, int length) {
    std::vector<std::string> characters;
    for (char c = '!'; c <= '~'; ++c)
        if (!(c >= 'a' && c <= 'z')) characters.emplace_back(1, c);
    std::set<std::string> accepted;
    for (const std::string& first : characters) {
        if (outcomeOf(keyword, first) != "refused") accepted.insert(first);
        if (length < 2) continue;
        for (const std::string& second : characters)
            if (outcomeOf(keyword, first + second) != "refused") accepted.insert(first + second);
    }
    return accepted;
}

// The outcome codes, each an exit status.
std::set<int> programStatuses() { return {std::begin(OUTCOME_CODES), std::end(OUTCOME_CODES)}; }

struct Documents {
    Document readme = readmeKeywords(contentsOf(PELIKORD_SOURCE_DIR "/README.md"));
    Document man = manKeywords(contentsOf(PELIKORD_SOURCE_DIR "/man/pelikord.1"));
    std::vector<std::pair<std::string, const Document*>> both() const {
        return {{"README.md", &readme}, {"man/pelikord.1", &man}};
    }
};

const Documents& docs() {
    static const Documents instance;
    return instance;
}

std::set<std::string> keysOf(const Document& document) {
    std::set<std::string> keys;
    for (const auto& [key, entry] : document) keys.insert(key);
    return keys;
}

TEST(DocsAgree, SameKeywordsAsTheParserInTheManPagesOrder) {
    const std::vector<std::string> program = programKeywords();
    const std::set<std::string> programSet(program.begin(), program.end());
    for (const auto& [name, document] : docs().both())
        EXPECT_EQ(keysOf(*document), programSet) << name << " lists other keywords than the parser";

    std::string order;
    for (const std::string& keyword : program) order += (order.empty() ? "" : ", ") + keyword;
    const std::string man = contentsOf(PELIKORD_SOURCE_DIR "/man/pelikord.1");
    std::string manOrder = man.substr(man.find("with wins: ") + 11);
    manOrder = manOrder.substr(0, manOrder.find('.'));
    std::replace(manOrder.begin(), manOrder.end(), '\n', ' ');
    EXPECT_EQ(manOrder, order) << "the man page's order of matching";
}

TEST(DocsAgree, DefaultsAreThoseOfARunWithoutWords) {
    const Document windows = windowsReadmeKeywords(contentsOf(PELIKORD_SOURCE_DIR "/docs/windows-readme.txt"));
    std::set<std::string> keywords;
    for (const auto& [keyword, read] : settingOf()) keywords.insert(keyword);
    EXPECT_EQ(keysOf(windows), keywords) << "docs/windows-readme.txt lists other keywords";
    ASSERT_EQ(parse(""), -1);
    for (const auto& [keyword, read] : settingOf()) {
        const std::string program = read();
        auto documents = docs().both();
        documents.emplace_back("docs/windows-readme.txt", &windows);
        for (const auto& [name, document] : documents) {
            const auto entry = document->find(keyword);
            if (entry == document->end()) continue;  // the keyword test says so
            EXPECT_EQ(entry->second.defaultValue, program) << name << ": the default of " << keyword;
        }
    }
}

TEST(DocsAgree, ListedValuesAreExactlyThoseTheParserTakes) {
    // keyword, the longest value tried
    const std::vector<std::pair<std::string, int>> listedKeywords = {
        {"PARITY", 1}, {"STOP", 1}, {"RTS", 2}, {"DTR", 2}};
    for (const auto& [keyword, length] : listedKeywords) {
        const std::set<std::string> program = acceptedShortValues(keyword, length);
        for (const auto& [name, document] : docs().both())
            EXPECT_EQ(document->at(keyword).listed, program) << name << ": the values of " << keyword;
    }
    std::set<std::string> dataBits;
    for (int bits = 0; bits <= 20; ++bits)
        if (outcomeOf("DATA", std::to_string(bits)) != "refused") dataBits.insert(std::to_string(bits));
    for (const auto& [name, document] : docs().both())
        EXPECT_EQ(document->at("DATA").listed, dataBits) << name << ": the values of DATA";
}

// "A to B" (or "from A to B"), "lowered to C", "not 0" / "0 is refused": what
// the text says must be what the parser does at those edges.
TEST(DocsAgree, RangesEndWhereTheParserRefusesOrLowers) {
    for (const std::string keyword : {"BAUD", "MAXBYTES", "RUNTIME", "IDLETIME"}) {
        for (const auto& [name, document] : docs().both()) {
            SCOPED_TRACE(name + ": " + keyword + ": \"" + document->at(keyword).values.substr(0, 300) + "\"");
            const std::string& text = document->at(keyword).values;
            std::smatch match;
            const bool lowered = std::regex_search(text, match, std::regex("lowered to (\\d+)"));
            long high = lowered ? std::stol(match[1]) : -1;
            long low = -1;
            if (std::regex_search(text, match, std::regex("(\\d+) to (\\d+)"))) {
                low = std::stol(match[1]);
                if (!lowered) high = std::stol(match[2]);
                EXPECT_EQ(std::stol(match[2]), high) << "the range ends elsewhere than the lowering";
            }
            ASSERT_GE(high, 0) << "no upper end given";
            EXPECT_EQ(outcomeOf(keyword, std::to_string(high)), std::to_string(high));
            EXPECT_EQ(outcomeOf(keyword, std::to_string(high + 1)), lowered ? std::to_string(high) : "refused")
                << (lowered ? "said to be lowered" : "said to be refused (the text says nothing of lowering)");
            if (low > 0) {
                EXPECT_EQ(outcomeOf(keyword, std::to_string(low)), std::to_string(low));
                EXPECT_EQ(outcomeOf(keyword, std::to_string(low - 1)), "refused");
            }
            const bool zeroRefused = std::regex_search(text, std::regex("not 0|0 is refused"));
            if (zeroRefused || low == 0) {
                EXPECT_EQ(outcomeOf(keyword, "0"), zeroRefused ? "refused" : "0");
            }
        }
    }
}

// "up to N characters" for PORT and FILE: a name of N characters is taken
// whole, one of N + 1 is refused (not shortened into another name).
TEST(DocsAgree, NamesAreTakenUpToTheLengthTheDocsGive) {
    const Document windows = windowsReadmeKeywords(contentsOf(PELIKORD_SOURCE_DIR "/docs/windows-readme.txt"));
    auto documents = docs().both();
    documents.emplace_back("docs/windows-readme.txt", &windows);
    for (const std::string keyword : {"PORT", "FILE"}) {
        for (const auto& [name, document] : documents) {
            const std::string& text = document->at(keyword).values;
            SCOPED_TRACE(name + ": " + keyword + ": \"" + text.substr(0, 300) + "\"");
            std::smatch match;
            ASSERT_TRUE(std::regex_search(text, match, std::regex("up to (\\d+) characters")))
                << "the longest name is not given";
            const std::size_t longest = std::stoul(match[1]);
            const std::string longestName = "/DEV/SERIAL/BY-ID/" + std::string(longest - 18, 'N');
            EXPECT_EQ(outcomeOf(keyword, longestName), longestName);
            EXPECT_EQ(outcomeOf(keyword, longestName + "N"), "refused");
        }
    }
}

TEST(DocsAgree, ExitStatusesAreTheOutcomeCodesWithTheProgramsMessages) {
    const std::set<int> program = programStatuses();
    const Statuses readme = readmeStatuses(contentsOf(PELIKORD_SOURCE_DIR "/README.md"));
    const std::vector<std::pair<std::string, Statuses>> documents = {
        {"README.md", readme},
        {"man/pelikord.1", manStatuses(contentsOf(PELIKORD_SOURCE_DIR "/man/pelikord.1"))},
        {"docs/windows-readme.txt", windowsReadmeStatuses(contentsOf(PELIKORD_SOURCE_DIR "/docs/windows-readme.txt"))},
    };
    for (const auto& [name, statuses] : documents) {
        std::set<int> listed;
        for (const auto& [status, message] : statuses) listed.insert(status);
        EXPECT_EQ(listed, program) << name << " lists other exit statuses than the outcome codes";
    }
    // A message quoted in README is the program's own, with the detail it shows.
    for (const auto& [status, message] : readme) {
        if (message.empty()) continue;
        const std::size_t open = message.find('"'), close = message.rfind('"');
        const std::string detail = open < close ? message.substr(open + 1, close - open - 1) : "";
        char text[MESSAGE_CAPACITY];
        ASSERT_NE(buildMessage(status, detail.c_str(), text), nullptr) << "status " << status << " has no message";
        EXPECT_EQ(std::string(text), message) << "README.md: the message of status " << status;
    }
}

}  // namespace
