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

// The docs' tables as tests/docs/docsread.py reads them, written at build
// time to PELIKORD_DOCS_TABLES: one record a line, fields split by tabs.
std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
        fields.push_back(line.substr(begin, tab - begin));
    fields.push_back(line.substr(begin));
    return fields;
}

// What one document says about one keyword.
struct Entry {
    std::string defaultValue;      // the first word of the default, normalised
    std::string values;            // the text that gives the values
    std::set<std::string> listed;  // the values listed one by one
};
using Document = std::map<std::string, Entry>;

// The exit statuses a document lists, with README's message for each ("" where
// it gives none in backticks).
using Statuses = std::map<int, std::string>;

struct Tables {
    std::map<std::string, Document> keywords;  // by document
    std::map<std::string, Statuses> statuses;  // by document
    std::string order;                         // the man page's order of matching
};

const Tables& tables() {
    static const Tables read = [] {
        Tables tables;
        std::istringstream records(contentsOf(PELIKORD_DOCS_TABLES));
        for (std::string line; std::getline(records, line);) {
            const std::vector<std::string> fields = fieldsOf(line);
            if (fields[0] == "keyword" && fields.size() >= 5) {
                Entry& entry = tables.keywords[fields[1]][fields[2]];
                entry.defaultValue = fields[3];
                entry.values = fields[4];
                entry.listed = {fields.begin() + 5, fields.end()};
            } else if (fields[0] == "status" && fields.size() == 4) {
                tables.statuses[fields[1]][std::stoi(fields[2])] = fields[3];
            } else if (fields[0] == "order" && fields.size() == 3) {
                tables.order = fields[2];
            } else {
                ADD_FAILURE() << PELIKORD_DOCS_TABLES << ": a record of no known kind: " << line;
            }
        }
        return tables;
    }();
    return read;
}

// What DOCUMENT says of the keywords, and of the exit statuses.
const Document& keywordsOf(const std::string& document) {
    static const Document none;
    const auto found = tables().keywords.find(document);
    return found == tables().keywords.end() ? none : found->second;
}

const Statuses& statusesOf(const std::string& document) {
    static const Statuses none;
    const auto found = tables().statuses.find(document);
    return found == tables().statuses.end() ? none : found->second;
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
    const Document& readme = keywordsOf("README.md");
    const Document& man = keywordsOf("man/pelikord.1");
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
    EXPECT_EQ(tables().order, order) << "the man page's order of matching";
}

TEST(DocsAgree, DefaultsAreThoseOfARunWithoutWords) {
    const Document& windows = keywordsOf("docs/windows-readme.txt");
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
    const Document& windows = keywordsOf("docs/windows-readme.txt");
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
    const Statuses& readme = statusesOf("README.md");
    for (const std::string name : {"README.md", "man/pelikord.1", "docs/windows-readme.txt"}) {
        const Statuses& statuses = statusesOf(name);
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
