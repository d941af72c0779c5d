"""The traces of one boot replayed into the chips' states: QEMU's trace
(register accesses, the FTDI adapter's requests) and the guest's usbmon
trace (the ACM device's requests). Each chip's decoder (pc.py, pl011.py)
turns its lines into events; the trace keeps every event with the time it
carries and the chip's state after it, and every access to a chip."""

import os
import re

QEMU_LINE = re.compile(r"^\d+@(\d+\.\d+):(\w+) (.*)$")


def qemu_event(line):
    """A line of QEMU's trace as (host time, event name, the rest), or None."""
    match = QEMU_LINE.match(line)
    return (float(match.group(1)), match.group(2), match.group(3)) if match else None


def hex_numbers(text):
    return [int(x, 16) for x in re.findall(r"0x([0-9a-f]+)", text)]


def number(text):
    return int(text, 0)


def hex_digits(digits):
    """A value shown as the rows write it: 0x and `digits` hexadecimal digits."""
    return lambda value: f"0x{value:0{digits}x}"


class Decoder:
    """What a chip's decoder says of itself: its chip and trace ("qemu" or
    "usbmon"), the row fields it can check (FIELDS: key: the label, how the
    row writes it, how it is shown), the register whose writes are the bytes
    sent (or None), whether the state while sending is that at each byte
    sent (else that when the device received the first), and the field of
    its data format, whose value format_of makes comparable."""

    CHIP = SOURCE = FORMAT_KEY = None
    FIELDS = {}
    SENT_REGISTER = None
    TIMED_BY_SENDS = True

    @staticmethod
    def format_of(value):
        return value


class QemuDecoder(Decoder):
    """A decoder of the QEMU trace events whose names EVENTS matches: each is
    an access to the chip, then taken by `event`."""

    SOURCE = "qemu"
    EVENTS = None

    def feed(self, line, trace):
        event = qemu_event(line)
        if event and re.match(self.EVENTS, event[1]):
            trace.access(event[0], self.CHIP, event[1])
            self.event(trace, *event)


class Trace:
    def __init__(self, decoders, logs):
        """decoders: by chip; logs: by source ("qemu", "usbmon") its file."""
        self.decoders = decoders
        self.logs = logs
        self.offsets = {}
        self.events = []  # (time, chip, kind, value, snapshot)
        self.accesses = []  # (time, chip, what): every register access or request

    def new_lines(self, path):
        """The whole lines added to `path` since the last call."""
        if not os.path.exists(path):
            return []
        with open(path, "rb") as trace:
            trace.seek(self.offsets.get(path, 0))
            text = trace.read()
        end = text.rfind(b"\n") + 1
        self.offsets[path] = self.offsets.get(path, 0) + end
        return text[:end].decode(errors="replace").splitlines()

    def read(self):
        for source, path in self.logs.items():
            readers = [d for d in self.decoders.values() if d.SOURCE == source]
            for line in self.new_lines(path) if readers else []:
                for decoder in readers:
                    decoder.feed(line, self)

    def record(self, when, chip, kind, value):
        self.events.append((when, chip, kind, value, self.decoders[chip].snapshot()))

    def access(self, when, chip, what):
        self.accesses.append((when, chip, what))
