#!/usr/bin/env python3
"""The one reader of the docs for their tests: README.md, the manual pages
and the Windows README (docs/windows-readme.txt) read into what they say.
run-examples takes their code blocks and examples from here; the keyword
and exit status tables go to agreementTest.cpp as a file of records, which
it holds against the parser:

  keyword DOC NAME DEFAULT VALUES [LISTED...]   what DOC says of a keyword
  status DOC N MESSAGE                          an exit status (README's message)
  order DOC TEXT                                the man page's order of matching

one record a line, its fields separated by tabs.

Usage: docsread.py tables SOURCE_DIR OUTPUT
"""
import re
import sys
from pathlib import Path

README, MANPAGE, DEVSIM_MANPAGE, WINREADME = (
    "README.md", "man/pelikord.1", "man/pelikord-devsim.1", "docs/windows-readme.txt")


def lines_of(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.read().split("\n")
    return lines[:-1] if lines[-1] == "" else lines


# --- roff ---------------------------------------------------------------------

ROFF_ESCAPES = (("\\-", "-"), ("\\&", ""), ("\\(aq", "'"), ("\\e", "\\"))
FONT_REQUEST = re.compile(r"\.(BR|BI|IB|RB|IR|RI|B|I)(?: (.*))?")


def unescape(line):
    """A man page's line with the escapes a reader sees as characters replaced."""
    for escaped, plain in ROFF_ESCAPES:
        line = line.replace(escaped, plain)
    return line


def roff_text(line):
    """A roff line as plain text: the arguments of a font request run
    together (alternating fonts), any other request nothing."""
    request = FONT_REQUEST.fullmatch(line)
    if request:
        arguments = (request.group(2) or "").split()
        line = ("" if len(request.group(1)) == 2 else " ").join(arguments)
    elif line.startswith("."):
        return ""
    return unescape(line)


# --- the keyword tables -------------------------------------------------------

class Entry:
    """What one document says about one keyword."""

    def __init__(self):
        self.default = ""   # the first word of the default, normalised
        self.values = ""    # the text that gives the values
        self.listed = set()  # the values listed one by one


def normalised_default(keyword, text):
    words = text.replace("`", "").split()
    first = words[0].rstrip(".,;") if words else ""
    if first == "nothing":
        first = "none"
    if keyword == "PARITY" and first == "none":
        first = "N"
    return first


def backticked(text):
    return set(re.findall(r"`([^`]+)`", text))


def numbers(text):
    return set(re.findall(r"[0-9]+", text))


def readme_keywords(lines):
    """The rows of the table under "## Usage" whose first cell names
    keywords in backticks."""
    document, in_usage = {}, False
    for line in lines:
        if line.startswith("## "):
            in_usage = line == "## Usage"
        if not in_usage or not line.startswith("| `"):
            continue
        cells = [cell.strip(" \t") for cell in line[1:].removesuffix("|").split("|")]
        if len(cells) < 3:
            continue
        for keyword in sorted(backticked(cells[0])):
            entry = document.setdefault(keyword, Entry())
            entry.default = normalised_default(keyword, cells[2])
            entry.values = cells[1]
            entry.listed = backticked(cells[1])
            if not entry.listed and " to " not in cells[1]:
                entry.listed = numbers(cells[1])
    return document


def man_keywords(lines):
    """The Keywords section of the manual page: each .TP starts an entry,
    .BI KEYWORD= names it (.TQ adds a second name); a .TP inside .RS belongs
    to the entry. The values listed are the .B words without "="."""
    document, in_keywords, depth, previous = {}, False, 0, ""
    names, body, listed = [], [], set()

    def finish():
        text = " ".join(body)
        for name in names:
            entry = document.setdefault(name, Entry())
            default = re.search(r"Default: ([^ ]+)", text)
            if default:
                entry.default = normalised_default(name, default.group(1))
            entry.values, entry.listed = text, set(listed)
            # "5, 6, 7 or 8" in the first sentence
            choices = re.search(r":\s*((?:[0-9]+, )+[0-9]+ or [0-9]+)\.", text)
            if not entry.listed and choices:
                entry.listed = numbers(choices.group(1))
        names.clear()
        body.clear()
        listed.clear()

    for line in lines:
        if line.startswith((".SS ", ".SH ")):
            if in_keywords:
                finish()
            in_keywords = line == ".SS Keywords"
            continue
        if not in_keywords:
            continue
        depth += (line == ".RS") - (line == ".RE")
        if line == ".TP" and depth == 0:
            finish()
        name = re.fullmatch(r"\.BI ([A-Z]+)= .*", line)
        if name and previous in (".TP", ".TQ"):
            names.append(name.group(1))
        else:
            if line.startswith(".B ") and "=" not in line:
                listed.add(roff_text(line))
            if roff_text(line):
                body.append(roff_text(line))
        previous = line
    return document


def windows_readme_keywords(lines):
    """The Windows README's keyword list: one entry a "  KEYWORD=example"
    line and the lines indented under it, the default in the entry's last
    brackets."""
    document, names, body, in_list = {}, [], "", False

    def finish():
        opening, closing = body.rfind("["), body.rfind("]")
        for name in names:
            entry = document.setdefault(name, Entry())
            entry.values = body
            entry.default = (normalised_default(name, body[opening + 1:closing])
                             if 0 <= opening < closing else "(none given)")
        names.clear()

    for line in lines:
        if line.startswith("Keywords"):
            in_list = True
        if not in_list:
            continue
        entry = re.fullmatch(r"  ([A-Z]+)=[^ ,]*(?:, ([A-Z]+)=[^ ]*)? +(.*)", line)
        if entry:
            finish()
            names += [name for name in entry.group(1, 2) if name]
            body = entry.group(3)
        elif line.startswith("    ") and names:
            body += " " + line.strip(" \t")
        elif names:
            finish()
            break
    return document


# --- the exit statuses --------------------------------------------------------

def readme_statuses(lines):
    """The rows of the table under "### Exit status", each with its message
    in backticks ("" where it gives none)."""
    statuses, in_table = {}, False
    for line in lines:
        if line.startswith("#"):
            in_table = line == "### Exit status"
        row = re.fullmatch(r"\| ([0-9]+) \|[^|]*\|(.*)\|", line)
        if in_table and row:
            messages = sorted(backticked(row.group(2)))
            statuses[int(row.group(1))] = messages[0] if messages else ""
    return statuses


def man_statuses(lines):
    """The ".B N" right after each .TP of EXIT STATUS."""
    statuses, in_section, previous = {}, False, ""
    for line in lines:
        if line.startswith(".SH "):
            in_section = line == ".SH EXIT STATUS"
        status = re.fullmatch(r"\.B ([0-9]+)", line)
        if in_section and previous.startswith(".TP") and status:
            statuses[int(status.group(1))] = ""
        previous = line
    return statuses


def windows_readme_statuses(lines):
    """The lines "  N  meaning" or "  N-M  meaning" under "Exit status"."""
    statuses, in_list = {}, False
    for line in lines:
        if line == "Exit status":
            in_list = True
        if not in_list:
            continue
        entry = re.fullmatch(r"  ([0-9]+)(?:-([0-9]+))? +.*", line)
        if entry:
            first = int(entry.group(1))
            for status in range(first, int(entry.group(2) or first) + 1):
                statuses[status] = ""
        elif statuses and line:
            break
    return statuses


def man_order(text):
    """The man page's order of matching: the list after "with wins: "."""
    start = text.find("with wins: ")
    if start < 0:
        return "(not given)"
    rest = text[start + len("with wins: "):]
    return rest[:rest.find(".")].replace("\n", " ")


# --- the code blocks and examples ---------------------------------------------

class Docs:
    """The code blocks of the docs and the text of each example. WINBLOCKS
    names the Windows README's blocks, which carry no markers: each a
    "begins" and an "example" or a "not_run"."""

    def __init__(self, source, winblocks):
        self.source = Path(source)
        self.winblocks = winblocks

    def lines(self, name):
        return lines_of(self.source / name)

    def blocks(self):
        """Each code block: (file, line, marker); marker is "example:NAME",
        "not-run" or "none"."""
        found, inside, prev = [], False, ""
        for number, line in enumerate(self.lines(README), 1):
            if line.startswith("```"):
                if not inside:
                    marker = "none"
                    if re.fullmatch(r"<!-- example: [a-z0-9-]+ -->", prev):
                        marker = "example:" + prev[14:-4]
                    elif re.fullmatch(r"<!-- not run: .+ -->", prev):
                        marker = "not-run"
                    found.append((README, number, marker))
                inside = not inside
            elif not inside and line.strip():
                prev = line
        for page in (MANPAGE, DEVSIM_MANPAGE):
            prev = ""
            for number, line in enumerate(self.lines(page), 1):
                if line.startswith(".EX"):
                    marker = "none"
                    if re.fullmatch(r'\.\\" example: [a-z0-9-]+', prev):
                        marker = "example:" + prev[13:]
                    elif re.match(r'\.\\" not run: .', prev):
                        marker = "not-run"
                    found.append((page, number, marker))
                elif not re.match(r"\.(RS|PP)", line) and line:
                    prev = line
        for number, first, text in self.indented_blocks():
            if "pelikord.exe" not in text:
                continue
            marker = "none"
            for entry in self.winblocks:
                if first.startswith(entry["begins"]):
                    marker = "not-run" if "not_run" in entry else "example:" + entry["example"]
            found.append((WINREADME, number, marker))
        return found

    def indented_blocks(self):
        """The Windows README's indented blocks, each after a blank line:
        (line, first line, the block's lines)."""
        found, block, blank = [], None, False
        for number, line in enumerate(self.lines(WINREADME), 1):
            if block is None and blank and re.match(r"  [^ ]", line):
                block = (number, line, [])
            if block is not None and not line.startswith("  "):
                found.append(block)
                block = None
            if block is not None:
                block[2].append(line)
            blank = line in ("", "\r")
        if block is not None:
            found.append(block)
        return [(number, first, "\n".join(lines)) for number, first, lines in found]

    def text(self, name):
        """The text of the example NAME, as a reader would type it."""
        lines = self.marked(self.lines(README), f"<!-- example: {name} -->", "```", "```")
        for page in (MANPAGE, DEVSIM_MANPAGE):
            if not lines:
                lines = [unescape(line) for line in
                         self.marked(self.lines(page), f'.\\" example: {name}', ".EX", ".EE")]
        for entry in self.winblocks:
            if entry.get("example") == name:
                block = next((text for _, first, text in self.indented_blocks()
                              if first.startswith(entry["begins"])), "")
                lines += [line.rstrip("\r").removeprefix("  ") for line in block.split("\n")
                          if line.rstrip("\r").removeprefix("  ")]
        return "\n".join(lines).rstrip("\n")

    @staticmethod
    def marked(lines, marker, begin, end):
        """The lines of the block that follows the line MARKER."""
        if marker not in lines:
            return []
        rest = lines[lines.index(marker) + 1:]
        start = next((i for i, line in enumerate(rest) if line.startswith(begin)), len(rest))
        block = []
        for line in rest[start + 1:]:
            if line.startswith(end):
                break
            block.append(line)
        return block

    def longest_port(self):
        """The longest name README's PORT row promises."""
        port = readme_keywords(self.lines(README)).get("PORT", Entry())
        longest = re.search(r"up to ([0-9]+) characters", port.values)
        if not longest:
            raise SystemExit("README.md has no PORT row that says how long a name may be")
        return int(longest.group(1))


# --- the records for agreementTest.cpp ----------------------------------------

def field(text):
    if "\t" in text or "\n" in text:
        raise SystemExit(f"a tab or a line end in a field of the docs' tables: {text!r}")
    return text


def tables(source):
    """The records of the keyword and exit status tables of the three docs."""
    source = Path(source)
    readme, man, windows = (lines_of(source / name) for name in (README, MANPAGE, WINREADME))
    records = []
    for name, document in ((README, readme_keywords(readme)), (MANPAGE, man_keywords(man)),
                           (WINREADME, windows_readme_keywords(windows))):
        for keyword, entry in sorted(document.items()):
            records.append(["keyword", name, keyword, entry.default, entry.values, *sorted(entry.listed)])
    for name, statuses in ((README, readme_statuses(readme)), (MANPAGE, man_statuses(man)),
                           (WINREADME, windows_readme_statuses(windows))):
        for status, message in sorted(statuses.items()):
            records.append(["status", name, str(status), message])
    records.append(["order", MANPAGE, man_order("\n".join(man))])
    return "".join("\t".join(field(text) for text in record) + "\n" for record in records)


def main(args):
    if len(args) != 3 or args[0] != "tables":
        print("usage: docsread.py tables SOURCE_DIR OUTPUT", file=sys.stderr)
        return 2
    Path(args[2]).write_text(tables(args[1]), encoding="utf-8", errors="surrogateescape")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
