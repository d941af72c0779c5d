"""A step's checks: what its row expects against what the traces, the device,
the exit status, the capture file and the guest's output show, each a
(what, expected, seen)."""

import re

from device import ALL_BYTES
from program import exit_statuses

# A run that ends with a failure to open or set up the port sends nothing.
NOTHING_SENT_EXITS = exit_statuses("ERR_OPEN", "ERR_GET_STATE", "ERR_SET_STATE", "ERR_SET_TIMEOUTS", "ERR_FILE_WRITE")


def lines_text(state):
    raised = [name for name, up in (("DTR", state[0]), ("RTS", state[1])) if up]
    return "+".join(raised) or "none"


def check_step(step, decoder, trace, span, status, capture, device):
    """What the row expects against what the trace, the device, the exit
    status and the capture file show; a list of (what, expected, seen)."""
    fields, chip = step["fields"], decoder.CHIP
    before = [e for e in trace.events if e[1] == chip and e[0] < span[0]]
    events = [e for e in trace.events if e[1] == chip and span[0] <= e[0] <= span[1]]
    initial = before[-1][4] if before else {"lines": (False, False), **dict.fromkeys(decoder.FIELDS)}
    checks = []
    if "exit" in fields:
        checks.append((step.get("status_is", "exit status"), fields["exit"], str(status)))
    if "file" in fields:
        checks.append(("capture file", describe(step["file"]), describe(capture)))
    sends = step["send"] is not None and fields.get("exit") not in NOTHING_SENT_EXITS
    if sends:
        checks.append(("bytes at the device", describe(step["send"]), describe(device.received)))
    sent = [e for e in events if e[2] == "send"]
    if sends and decoder.SENT_REGISTER:
        checks.append((f"bytes written to the {decoder.SENT_REGISTER}", describe(step["send"]),
                       describe(bytes(e[3] for e in sent))))
    # The chip's state while the send sequence went out: as each byte was
    # written to it (each bulk transfer, for the ACM device), or when the
    # device received the first.
    at = device.first_received_at
    during = [e[4] for e in sent] if decoder.TIMED_BY_SENDS else \
        [last_state(events, at, initial)] if at is not None else []
    return checks + check_sending(fields, decoder, during) + check_lines(fields, decoder, events, initial)


def check_sending(fields, decoder, during):
    """The chip's fields and DTR and RTS in the states while sending."""
    checks = []
    for key, (label, parse, shown) in decoder.FIELDS.items():
        if key in fields:
            seen = sorted({"none" if s[key] is None else shown(s[key]) for s in during}) or ["nothing sent"]
            checks.append((f"{label} while sending", shown(parse(fields[key])), ", ".join(seen)))
    if "inuse" in fields:
        seen = sorted({lines_text(s["lines"]) for s in during}) or ["nothing sent"]
        checks.append(("lines while sending", fields["inuse"], ", ".join(seen)))
    return checks


def check_lines(fields, decoder, events, initial):
    """DTR and RTS after the exit, their changes during the step, and when
    they went up."""
    checks = []
    if "after" in fields:
        final = events[-1][4] if events else initial
        checks.append(("lines after the exit", fields["after"], lines_text(final["lines"])))
    if "lines" in fields:
        sequence = [lines_text(initial["lines"])]
        for e in events:
            if lines_text(e[4]["lines"]) != sequence[-1]:
                sequence.append(lines_text(e[4]["lines"]))
        checks.append(("line changes", fields["lines"], ">".join(sequence)))
    if "raised" in fields:
        checks.append(("DTR and RTS raised", fields["raised"], raised_when(events, decoder, fields, initial)))
    return checks


HOLDER_SAYS = "holder pid:"  # then the holder's process id, printed by a hold = true step
HOLDER_LINE = re.compile(rf"^{HOLDER_SAYS} (\d+)$", re.MULTILINE)


def check_output(fields, output):
    """output= and absent=: regular expressions on what the step printed;
    @HOLDER stands for the holding Pelikord's process id."""
    holder = HOLDER_LINE.search(output)
    checks = []
    for key, wanted in (("output", True), ("absent", False)):
        if key in fields:
            pattern = fields[key].replace("@HOLDER", holder.group(1) if holder else "(no holder)")
            found = re.search(pattern, output, re.MULTILINE) is not None
            checks.append((f"output {'matching' if wanted else 'without'} {fields[key]!r}",
                           "yes", "yes" if found == wanted else "no"))
    return checks


def check_untouched(fields, chip, trace, span):
    """untouched=: no register access (16550, PL011), control request (FTDI)
    or URB (ACM) on the chip during the step."""
    if fields.get("untouched") != "yes":
        return []
    touched = [a[2] for a in trace.accesses if a[1] == chip and span[0] <= a[0] <= span[1]]
    seen = f"{len(touched)}: " + ", ".join(sorted(set(touched))) if touched else "none"
    return [("accesses to the chip", "none", seen)]


def last_state(events, when, initial):
    state = initial
    for e in events:
        if e[0] <= when:
            state = e[4]
    return state


def raised_when(events, decoder, fields, initial):
    """Whether DTR and RTS first went up before or after the program's own
    data format reached the chip."""
    key = decoder.FORMAT_KEY
    target = decoder.FIELDS[key][1](fields[key])
    format_seen = False
    was_up = initial["lines"] == (True, True)
    for e in events:
        if e[2] == "format" and decoder.format_of(e[3]) == target:
            format_seen = True
        up = e[4]["lines"] == (True, True)
        if up and not was_up:
            return "after-format" if format_seen else "before-format"
        was_up = up
    return "never"


def describe(data):
    if data is None:
        return "no file"
    if data.startswith(ALL_BYTES):
        return "all 256 byte values" + (f", then {data[256:].hex()}" if data[256:] else "")
    if len(data) > 16:
        return f"{len(data)} bytes {data[:8].hex()}..{data[-8:].hex()}"
    return data.hex() if data else "empty"
