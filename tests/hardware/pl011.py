#!/usr/bin/env python3
"""Runs the rows of rows-pl011.toml on the PL011 UART's Linux driver
(amba-pl011, the Raspberry Pi's own UART) in an arm64 QEMU guest.

The guest is QEMU's virt board with Debian's arm64 kernel; the program is
the static ARM build, run from the host's root, which the guest mounts
read-only at /host. The steps, the device on the host side and the checks
are those of rows.py; what differs is the machine, and the trace: the
PL011's registers as the driver writes them (IBRD and FBRD, the rate
divisor's integer and 64ths; LCR_H, the data format; CR, DTR and RTS).
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rows  # noqa: E402

# The one port of this machine: rows.py's machine, steps and checks take
# their ports, trace and QEMU from these names.
rows.PORTS = {"pl011": "/dev/ttyAMA0"}
HOST_ROOT = "/host"  # where the guest sees the host's root

# PL011 register offsets.
DR, IBRD, FBRD, LCR_H, CR = 0x00, 0x24, 0x28, 0x2C, 0x30
REGISTERS = {IBRD: "ibrd", FBRD: "fbrd", LCR_H: "lcr_h", CR: "cr"}
CR_DTR, CR_RTS = 1 << 10, 1 << 11
# LCR_H without FIFO enable and break: word length, parity and stop bits.
FORMAT_BITS = 0xEE


class Trace(rows.Trace):
    """rows.py's trace, which also replays the PL011's register writes."""

    def __init__(self, *paths):
        super().__init__(*paths)
        self.pl011 = {"ibrd": 0, "fbrd": 0, "lcr_h": 0, "cr": 0}

    def apply(self, when, name, text):
        if name in ("pl011_read", "pl011_write"):
            self.accesses.append((when, "pl011", name))
        if name != "pl011_write":
            return super().apply(when, name, text)
        addr, value = (int(x, 16) for x in re.findall(r"0x([0-9a-f]+)", text))
        if addr == DR:
            self.record(when, "pl011", "send", value & 0xFF)
        elif addr in REGISTERS:
            self.pl011[REGISTERS[addr]] = value
            kind = {"lcr_h": "format", "cr": "lines"}.get(REGISTERS[addr], "divisor")
            self.record(when, "pl011", kind, value)

    def snapshot(self, chip):
        if chip != "pl011":
            return super().snapshot(chip)
        p = self.pl011
        return {"lines": (bool(p["cr"] & CR_DTR), bool(p["cr"] & CR_RTS)),
                "ibrd": p["ibrd"], "fbrd": p["fbrd"], "lcr_h": p["lcr_h"] & FORMAT_BITS}


rows_check_step = rows.check_step


def check_step(step, chip, trace, start, end, status, capture, device):
    """rows.py's checks, and on the PL011 the registers while each byte of
    the send sequence was written to its data register."""
    checks = rows_check_step(step, chip, trace, start, end, status, capture, device)
    if chip != "pl011":
        return checks
    fields = step["fields"]
    sent = [e for e in trace.events if e[1] == chip and start <= e[0] <= end and e[2] == "send"]
    sends = step["send"] is not None and fields.get("exit") not in ("102", "105", "106", "107", "108")
    if sends:
        checks.append(("bytes written to the data register", rows.describe(step["send"]),
                       rows.describe(bytes(e[3] for e in sent))))
    for key, label in (("ibrd", "IBRD"), ("fbrd", "FBRD"), ("lcr_h", "LCR_H")):
        if key in fields:
            shown = (lambda v: f"0x{v:02x}") if key == "lcr_h" else str
            seen = sorted({shown(e[4][key]) for e in sent}) or ["nothing sent"]
            checks.append((f"{label} while sending", shown(int(fields[key], 0)), ", ".join(seen)))
    return checks


rows.check_step = check_step
rows.Trace = Trace


def start_qemu(args, work, share, consoles=("hvc0",)):
    """QEMU's virt board: one PL011 (the port under test), a virtio console
    for the guest's own output, the host's root and the share over 9p."""
    command = [
        "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53", "-accel", "tcg",
        "-m", "1024", "-smp", "1",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", os.path.join(args.guest, "vmlinuz"),
        "-initrd", os.path.join(args.guest, "initrd.img"),
        "-append", " ".join(f"console={c}" for c in consoles) + " quiet panic=-1",
        "-device", "virtio-serial-device",
        "-chardev", f"file,id=con,path={os.path.join(work, 'console.log')}",
        "-device", "virtconsole,chardev=con",
        "-chardev", "pty,id=pl011", "-serial", "chardev:pl011",
        "-fsdev", "local,id=host,path=/,security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-device,fsdev=host,mount_tag=host",
        "-fsdev", f"local,id=rows,path={share},security_model=none",
        "-device", "virtio-9p-device,fsdev=rows,mount_tag=rows",
        "-msg", "timestamp=on", "-trace", "pl011_write", "-trace", "pl011_read",
        "-D", os.path.join(work, "trace.log"),
    ]
    return rows.launch_qemu(command, work)


rows.start_qemu = start_qemu


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--guest", required=True, help="folder with the arm64 vmlinuz and initrd.img")
    parser.add_argument("--program", required=True, help="the static arm64 program")
    parser.add_argument("--rows", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", metavar="REGEX", help="run only the rows whose name matches")
    args = parser.parse_args()
    for name in ("guest", "program", "rows", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    # What rows.py's steps use: the program's path as the guest sees it.
    args.native = HOST_ROOT + os.path.realpath(args.program)
    args.windows = None
    began = time.time()

    table = rows.read_rows(args.rows)
    if args.only:
        table = [r for r in table if re.search(args.only, r["name"])]
    share = os.path.join(args.work, "share")
    os.makedirs(os.path.join(share, "steps"), exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "guest-loop")) as src, open(os.path.join(share, "guest-loop"), "w") as dst:
        dst.write(src.read())

    try:
        machine = rows.Machine(args, share)
    except rows.QemuDidNotStart as error:
        print(f"SKIPPED: the PL011 tests: QEMU cannot start here: {error}")
        return rows.SKIPPED
    results = {"passed": 0, "failed": 0, "skipped": 0}
    try:
        try:
            status, _, output = machine.guest.run("echo ready", 120)  # waits for the boot
        except TimeoutError:
            print("FAIL the guest did not boot (see its console.log)")
            return 1
        print(f"arm64 guest booted in {time.time() - began:.1f} s", flush=True)
        for row in table:
            for chip in row.get("on", "pl011").split(","):
                rows.run_row(row, chip, args, machine, results, None)
    except TimeoutError as error:
        print(f"FAIL the guest stopped answering: {error}; the rows after it did not run", flush=True)
        results["failed"] += 1
    finally:
        machine.stop()
    print(f"PL011: {results['passed']} passed, {results['failed']} failed, "
          f"{results['skipped']} skipped in {time.time() - began:.0f} s")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
