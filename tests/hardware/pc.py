"""The decoders of the x86-64 guest's chips (see traces.py): the 16550 and
QEMU's FTDI adapter from QEMU's trace, the USB CDC-ACM device from the
guest's usbmon trace."""

import re

from traces import Decoder, QemuDecoder, hex_digits, hex_numbers, number

# usbmon's text format: URB tag, the guest's monotonic clock in microseconds
# (modulo 4096 s), S for a submission, then the endpoint and its words.
USBMON_LINE = re.compile(r"^\S+ (\d+) S (Co|Bo):\d+:\d+:\d+ (.*)$")
USBMON_SUBMISSION = re.compile(r"^\S+ (\d+) S (\w\w):")
# CDC-ACM class requests (host to interface) and the line coding's codes.
SET_LINE_CODING, SET_CONTROL_LINE_STATE = "20", "22"
CDC_STOP_BITS = ("1", "1.5", "2")
CDC_PARITIES = "NOEMS"
# FTDI vendor requests.
FTDI_MODEM_CONTROL, FTDI_SET_DATA = 0x4001, 0x4004


def data_format(lcr):
    """LCR bits 0-5. The 8250 driver sets the even bit whenever odd parity is
    not asked for, parity or not; without parity bits 4 and 5 mean nothing."""
    return lcr & 0x3F if lcr & 0x08 else lcr & 0x0F


class Uart16550(QemuDecoder):
    """ttyS0's 16550, from the 8250 driver's register writes."""

    CHIP, EVENTS = "uart", "serial_"
    FIELDS = {"divisor": ("divisor", number, str), "lcr": ("LCR", number, hex_digits(2))}
    SENT_REGISTER = "transmit register"
    FORMAT_KEY = "lcr"
    # The register at each offset, without and with the divisor latch bit.
    REGISTERS = {(0, 0x80): "dll", (1, 0x80): "dlm", (3, 0): "lcr", (3, 0x80): "lcr",
                 (4, 0): "mcr", (4, 0x80): "mcr"}

    def __init__(self):
        self.registers = {"lcr": 0, "dll": 0, "dlm": 0, "mcr": 0}

    def event(self, trace, when, name, text):
        if name != "serial_write":
            return
        addr, value = hex_numbers(text)
        dlab = self.registers["lcr"] & 0x80
        if addr == 0 and not dlab:
            trace.record(when, self.CHIP, "send", value)
            return
        register = self.REGISTERS.get((addr, dlab))
        if register:
            self.registers[register] = value
            kind = {"lcr": "format", "mcr": "lines"}.get(register, "divisor")
            trace.record(when, self.CHIP, kind, value)

    def snapshot(self):
        r = self.registers
        return {"lines": (bool(r["mcr"] & 1), bool(r["mcr"] & 2)),
                "divisor": r["dll"] | r["dlm"] << 8, "lcr": data_format(r["lcr"])}

    format_of = staticmethod(data_format)


class FtdiAdapter(QemuDecoder):
    """ttyUSB0's FTDI adapter, from the requests QEMU's device handles."""

    CHIP, EVENTS = "ftdi", "usb_serial_"
    FIELDS = {"baud": ("baud rate", number, str), "data": ("data format request", number, hex_digits(4))}
    TIMED_BY_SENDS = False
    FORMAT_KEY = "data"

    def __init__(self):
        self.state = {"dtr": False, "rts": False, "data": None, "baud": None}

    def event(self, trace, when, name, text):
        if name == "usb_serial_handle_control":
            self.request(trace, when, *hex_numbers(text)[-2:])
        elif name == "usb_serial_set_baud":
            self.state["baud"] = int(text.split()[-1])
            trace.record(when, self.CHIP, "baud", self.state["baud"])

    def request(self, trace, when, request, value):
        if request == FTDI_MODEM_CONTROL:  # mask in the high byte, levels in the low
            if value & 0x100:
                self.state["dtr"] = bool(value & 0x01)
            if value & 0x200:
                self.state["rts"] = bool(value & 0x02)
            trace.record(when, self.CHIP, "lines", value)
        elif request == FTDI_SET_DATA:
            self.state["data"] = value
            trace.record(when, self.CHIP, "format", value)

    def snapshot(self):
        s = self.state
        return {"lines": (s["dtr"], s["rts"]), "baud": s["baud"], "data": s["data"]}


class AcmDevice(Decoder):
    """ttyACM0's USB CDC-ACM device, from the submissions on its bus: class
    requests on the control endpoint, data on the bulk OUT one. Its times
    are the guest's."""

    CHIP, SOURCE = "acm", "usbmon"
    FIELDS = {"coding": ("line coding", str, str)}
    FORMAT_KEY = "coding"

    def __init__(self):
        self.state = {"dtr": False, "rts": False, "coding": None}

    def feed(self, line, trace):
        submitted = USBMON_SUBMISSION.match(line)
        if submitted:
            trace.access(int(submitted.group(1)) / 1e6, self.CHIP, "URB " + submitted.group(2))
        match = USBMON_LINE.match(line)
        if not match:
            return
        when, endpoint, words = int(match.group(1)) / 1e6, match.group(2), match.group(3).split()
        if endpoint == "Bo":
            trace.record(when, self.CHIP, "send", None)
        elif words[:2] == ["s", "21"]:
            data = bytes.fromhex("".join(words[words.index("=") + 1:])) if "=" in words else b""
            self.request(trace, when, words[2], int(words[3], 16), data)

    def request(self, trace, when, request, value, data):
        if request == SET_CONTROL_LINE_STATE:
            self.state["dtr"], self.state["rts"] = bool(value & 1), bool(value & 2)
            trace.record(when, self.CHIP, "lines", value)
        elif request == SET_LINE_CODING and len(data) == 7:
            rate = int.from_bytes(data[:4], "little")
            stop, parity, bits = data[4:]
            self.state["coding"] = (f"{rate} {bits}{CDC_PARITIES[parity:parity + 1] or '?'}"
                                    f"{CDC_STOP_BITS[stop] if stop < 3 else '?'}")
            trace.record(when, self.CHIP, "format", self.state["coding"])

    def snapshot(self):
        s = self.state
        return {"lines": (s["dtr"], s["rts"]), "coding": s["coding"]}
