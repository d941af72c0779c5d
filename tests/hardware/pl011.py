"""The decoder of the arm64 guest's PL011 UART (the Raspberry Pi's own,
ttyAMA0, driven by amba-pl011), from its register writes in QEMU's trace:
IBRD and FBRD, the rate divisor's integer and 64ths; LCR_H, the data
format; CR, DTR and RTS. traces.py's Decoder tells what a decoder is."""

from traces import QemuDecoder, hex_digits, hex_numbers, number

# PL011 register offsets.
DR, IBRD, FBRD, LCR_H, CR = 0x00, 0x24, 0x28, 0x2C, 0x30
REGISTERS = {IBRD: "ibrd", FBRD: "fbrd", LCR_H: "lcr_h", CR: "cr"}
CR_DTR, CR_RTS = 1 << 10, 1 << 11
# LCR_H without FIFO enable and break: word length, parity and stop bits.
FORMAT_BITS = 0xEE


class Pl011(QemuDecoder):
    CHIP, EVENTS = "pl011", r"pl011_(read|write)$"
    FIELDS = {"ibrd": ("IBRD", number, str), "fbrd": ("FBRD", number, str),
              "lcr_h": ("LCR_H", number, hex_digits(2))}
    SENT_REGISTER = "data register"
    FORMAT_KEY = "lcr_h"

    def __init__(self):
        self.registers = {"ibrd": 0, "fbrd": 0, "lcr_h": 0, "cr": 0}

    def event(self, trace, when, name, text):
        if name != "pl011_write":
            return
        addr, value = hex_numbers(text)
        if addr == DR:
            trace.record(when, self.CHIP, "send", value & 0xFF)
        elif addr in REGISTERS:
            self.registers[REGISTERS[addr]] = value
            kind = {"lcr_h": "format", "cr": "lines"}.get(REGISTERS[addr], "divisor")
            trace.record(when, self.CHIP, kind, value)

    def snapshot(self):
        r = self.registers
        return {"lines": (bool(r["cr"] & CR_DTR), bool(r["cr"] & CR_RTS)),
                "ibrd": r["ibrd"], "fbrd": r["fbrd"], "lcr_h": r["lcr_h"] & FORMAT_BITS}

    @staticmethod
    def format_of(value):
        return value & FORMAT_BITS
