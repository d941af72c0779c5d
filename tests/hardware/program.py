"""What the runner knows of the program, read from the program's own
headers rather than copied: the parser's limits (src/cmdline/cmdline.h) and
the exit statuses (src/records/outcomes.h), the integer constants of each
(`constexpr int NAME = VALUE;`)."""

import os
import re

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
CONSTANT = re.compile(r"^constexpr (?:int|std::int32_t) (\w+) = (-?\d+);", re.MULTILINE)


def constants(header):
    """The integer constants of one header of src, by name."""
    with open(os.path.join(SOURCES, header)) as text:
        return {name: int(value) for name, value in CONSTANT.findall(text.read())}


LIMITS = constants("cmdline/cmdline.h")
OUTCOMES = constants("records/outcomes.h")


def exit_statuses(*names):
    """The exit statuses of the outcomes `names`, as the rows write them."""
    return tuple(str(OUTCOMES[name]) for name in names)
