#!/usr/bin/env python3
"""Runs the rows of rows.toml on the real Linux serial drivers.

One QEMU guest is booted with a 16550 UART (ttyS0, the 8250 driver), an
FTDI USB adapter (ttyUSB0, ftdi_sio) and, inside the guest, a USB CDC-ACM
device on the dummy host controller (ttyACM0, cdc_acm; its device side is the
gadget's ttyGS0, joined to the host by a virtio port). For every step the
host writes a shell script into the writable 9p share; the guest runs it and
writes back the exit status. Meanwhile this script plays the device on the
host side of all three ports, and afterwards reads what the drivers asked of
the hardware: from QEMU's trace the 16550's registers and the FTDI's control
requests, from the guest's usbmon trace the ACM device's class requests.
The rows that need the 16550 as the kernel's console run afterwards in a
second boot of the same guest, with console=ttyS0.
"""

import argparse
import json
import os
import re
import select
import shlex
import shutil
import socket
import subprocess
import sys
import threading
import time
import tomllib
import tty

ALL_BYTES = bytes(range(256))
SEND_LIMIT = 40  # the program sends at most this many bytes
CAPTURE = "CAPTURE.BIN"
GUEST_SHARE = "/tmp/share"
PORTS = {"uart": "/dev/ttyS0", "ftdi": "/dev/ttyUSB0", "acm": "/dev/ttyACM0"}
USBMON_LOG = "usbmon.log"  # in the share: the guest's usbmon trace of the ACM device's bus
UNPLUG_REQUEST = "acm-unplug"  # in the share: the host asks the guest to unbind the gadget
SKIPPED = 77
DEFAULT_CHIPS = "uart,ftdi,acm"  # a row's chips unless it names them
NEXT_USER = "65534"  # the next capture's user: an ordinary one, whom exclusive use keeps out


# ---------------------------------------------------------------- the table

def read_rows(path):
    """The [[row]] tables of a TOML file, each as a dictionary of texts: a
    chip's table gives "chip.key" fields, a list of chips "uart,ftdi", true
    "yes", a number its digits."""
    with open(path, "rb") as table:
        entries = tomllib.load(table).get("row", [])
    rows = []
    for entry in entries:
        if "name" not in entry:
            raise SystemExit(f"rows: a row in {path} has no name")
        row = {}
        for key, value in entry.items():
            if isinstance(value, dict):
                row.update({f"{key}.{k}": field_text(v) for k, v in value.items()})
            else:
                row[key] = field_text(value)
        rows.append(row)
    return rows


def field_text(value):
    if isinstance(value, list):
        return ",".join(value)
    if isinstance(value, bool):
        return "yes" if value else "no"
    return str(value)


def for_chip(row, chip):
    """The row's fields as they apply on one chip: 'uart.x' overrides 'x'."""
    fields = {k: v for k, v in row.items() if "." not in k}
    prefix = chip + "."
    fields.update({k[len(prefix):]: v for k, v in row.items() if k.startswith(prefix)})
    return fields


def hex_bytes(text):
    """Hexadecimal bytes; @ALL stands for all 256 byte values in order."""
    return bytes.fromhex(text.replace("@ALL", ALL_BYTES.hex()))


def word_value(words, key):
    value = None
    for word in words:
        if word.upper().startswith(key + "="):
            value = word.split("=", 1)[1]
    return value


def lines_text(state):
    raised = [name for name, up in (("DTR", state[0]), ("RTS", state[1])) if up]
    return "+".join(raised) or "none"


# ---------------------------------------------------------------- QEMU

class QemuDidNotStart(Exception):
    pass


class Qmp:
    def __init__(self, path, deadline, qemu):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if qemu.poll() is not None:
                    raise RuntimeError(f"QEMU exited with status {qemu.returncode}")
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.reader = self.sock.makefile("r")
        self.lock = threading.Lock()
        self.reader.readline()  # the greeting
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        with self.lock:
            message = {"execute": command}
            if arguments:
                message["arguments"] = arguments
            self.sock.sendall(json.dumps(message).encode() + b"\n")
            while True:
                line = self.reader.readline()
                if not line:
                    raise RuntimeError(f"QMP closed during {command}")
                answer = json.loads(line)
                if "return" in answer:
                    return answer["return"]
                if "error" in answer:
                    raise RuntimeError(f"QMP {command}: {answer['error']}")


def start_qemu(args, work, share, consoles=("hvc0",)):
    """QEMU with the guest's kernel consoles on `consoles` (the last is
    /dev/console)."""
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-m", "2048", "-smp", "2",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", os.path.join(args.guest, "vmlinuz"),
        "-initrd", os.path.join(args.guest, "initrd.img"),
        "-append", " ".join(f"console={c}" for c in consoles) + " loglevel=4 panic=-1",
        # The guest's own output goes to a virtio console, so every UART
        # register access in the trace belongs to the port under test.
        "-device", "virtio-serial",
        "-chardev", f"file,id=con,path={os.path.join(work, 'console.log')}",
        "-device", "virtconsole,chardev=con",
        "-chardev", "pty,id=uart", "-serial", "chardev:uart",
        "-device", "qemu-xhci",
        "-chardev", "pty,id=ftdi", "-device", "usb-serial,chardev=ftdi,id=usb1",
        "-chardev", "pty,id=acm", "-device", "virtserialport,chardev=acm,name=acm",
        "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap",
        "-virtfs", f"local,path={share},mount_tag=rows,security_model=none",
        "-msg", "timestamp=on", "-trace", "serial_write", "-trace", "serial_read",
        "-trace", "usb_serial_*",
        "-D", os.path.join(work, "trace.log"),
    ]
    return launch_qemu(command, work)


def launch_qemu(command, work):
    """Starts QEMU with `command` and a QMP socket in `work`, and connects to
    it; returns the process, the QMP connection and the ptys by chardev id."""
    qmp_path = os.path.join(work, "qmp.sock")
    log_path = os.path.join(work, "qemu.log")
    with open(log_path, "w") as log:
        qemu = subprocess.Popen(command + ["-qmp", f"unix:{qmp_path},server=on,wait=off"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        qmp = Qmp(qmp_path, time.time() + 30, qemu)
    except (OSError, RuntimeError) as error:
        qemu.kill()
        with open(log_path) as log:
            raise QemuDidNotStart(f"{error}; {log.read().strip()}")
    ptys = {c["label"]: c["filename"][len("pty:"):] for c in qmp.execute("query-chardev")
            if c["filename"].startswith("pty:")}
    return qemu, qmp, ptys


# ---------------------------------------------------------------- the device

class Device:
    """The far end of one port: reads what the program sent and answers as
    the current step says: echo, a reply once the send sequence is in, or
    nothing. A reply can be followed by pulling the adapter out."""

    def __init__(self, path, unplug):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.unplug = unplug
        self.lock = threading.Lock()
        self.step(b"", "quiet")
        threading.Thread(target=self.read_loop, daemon=True).start()

    def step(self, expected_send, behaviour):
        with self.lock:
            self.received = b""
            self.first_received_at = None
            self.expected_send = expected_send
            self.behaviour = behaviour
            self.replied = False

    def close(self):
        self.closed = True

    def read_loop(self):
        self.closed = False
        while not self.closed:
            select.select([self.fd], [], [], 0.5)
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                time.sleep(0.05)  # QEMU not connected yet, or gone
                continue
            with self.lock:
                if self.first_received_at is None:
                    self.first_received_at = time.time()
                self.received += data
                behaviour = self.behaviour
                if behaviour == "echo":
                    self.write(data)
                elif behaviour.startswith("reply") and not self.replied \
                        and len(self.received) >= len(self.expected_send):
                    self.replied = True
                    self.write(hex_bytes(behaviour.split(":", 1)[1]))
                    if behaviour.startswith("reply-unplug"):
                        threading.Thread(target=self.unplug, daemon=True).start()

    def write(self, data):
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                select.select([], [self.fd], [])


# ---------------------------------------------------------------- the trace

TRACE_LINE = re.compile(r"^\d+@(\d+\.\d+):(\w+) (.*)$")
# usbmon's text format: URB tag, the guest's monotonic clock in microseconds
# (modulo 4096 s), S for a submission, then the endpoint and its words.
USBMON_LINE = re.compile(r"^\S+ (\d+) S (Co|Bo):\d+:\d+:\d+ (.*)$")
USBMON_SUBMISSION = re.compile(r"^\S+ (\d+) S (\w\w):")
# CDC-ACM class requests (host to interface) and the line coding's codes.
SET_LINE_CODING, SET_CONTROL_LINE_STATE = "20", "22"
CDC_STOP_BITS = ("1", "1.5", "2")
CDC_PARITIES = "NOEMS"


def data_format(lcr):
    """LCR bits 0-5. The 8250 driver sets the even bit whenever odd parity is
    not asked for, parity or not; without parity bits 4 and 5 mean nothing."""
    return lcr & 0x3F if lcr & 0x08 else lcr & 0x0F


class Trace:
    """Replays QEMU's trace into the state of both chips, and the guest's
    usbmon trace into the ACM device's, keeping each chip's state after
    every event with the event's time: the host's for the chips, the
    guest's for the ACM device."""

    def __init__(self, path, usbmon=None):
        self.path = path
        self.usbmon = usbmon
        self.offsets = {}
        self.uart = {"lcr": 0, "dll": 0, "dlm": 0, "mcr": 0}
        self.ftdi = {"dtr": False, "rts": False, "data": None, "baud": None}
        self.acm = {"dtr": False, "rts": False, "coding": None}
        self.events = []  # (time, chip, kind, value, snapshot)
        self.accesses = []  # (time, chip, what): every register access or request

    def new_lines(self, path):
        """The whole lines added to `path` since the last call."""
        if not path or not os.path.exists(path):
            return []
        with open(path, "rb") as trace:
            trace.seek(self.offsets.get(path, 0))
            text = trace.read()
        end = text.rfind(b"\n") + 1
        self.offsets[path] = self.offsets.get(path, 0) + end
        return text[:end].decode(errors="replace").splitlines()

    def read(self):
        for line in self.new_lines(self.path):
            match = TRACE_LINE.match(line)
            if match:
                self.apply(float(match.group(1)), match.group(2), match.group(3))
        for line in self.new_lines(self.usbmon):
            submitted = USBMON_SUBMISSION.match(line)
            if submitted:
                self.accesses.append((int(submitted.group(1)) / 1e6, "acm", "URB " + submitted.group(2)))
            match = USBMON_LINE.match(line)
            if match:
                self.apply_usb(int(match.group(1)) / 1e6, match.group(2), match.group(3).split())

    def apply_usb(self, when, endpoint, words):
        """A submission on the ACM device's bus: a class request on the
        control endpoint, or data on the bulk OUT one."""
        if endpoint == "Bo":
            self.record(when, "acm", "send", None)
            return
        if words[:2] != ["s", "21"]:
            return
        request, value = words[2], int(words[3], 16)
        data = bytes.fromhex("".join(words[words.index("=") + 1:])) if "=" in words else b""
        if request == SET_CONTROL_LINE_STATE:
            self.acm["dtr"], self.acm["rts"] = bool(value & 1), bool(value & 2)
            self.record(when, "acm", "lines", value)
        elif request == SET_LINE_CODING and len(data) == 7:
            rate = int.from_bytes(data[:4], "little")
            stop, parity, bits = data[4:]
            self.acm["coding"] = (f"{rate} {bits}{CDC_PARITIES[parity:parity + 1] or '?'}"
                                  f"{CDC_STOP_BITS[stop] if stop < 3 else '?'}")
            self.record(when, "acm", "format", self.acm["coding"])

    def apply(self, when, name, text):
        chip = "uart" if name.startswith("serial_") else "ftdi" if name.startswith("usb_serial_") else None
        if chip:
            self.accesses.append((when, chip, name))
        if name == "serial_write":
            addr, value = (int(x, 16) for x in re.findall(r"0x([0-9a-f]+)", text))
            self.uart_write(when, addr, value)
        elif name == "usb_serial_handle_control":
            request, value = (int(x, 16) for x in re.findall(r"0x([0-9a-f]+)", text)[-2:])
            if request == 0x4001:  # modem control: mask in the high byte, levels in the low
                if value & 0x100:
                    self.ftdi["dtr"] = bool(value & 0x01)
                if value & 0x200:
                    self.ftdi["rts"] = bool(value & 0x02)
                self.record(when, "ftdi", "lines", value)
            elif request == 0x4004:
                self.ftdi["data"] = value
                self.record(when, "ftdi", "format", value)
        elif name == "usb_serial_set_baud":
            self.ftdi["baud"] = int(text.split()[-1])
            self.record(when, "ftdi", "baud", self.ftdi["baud"])

    def uart_write(self, when, addr, value):
        dlab = self.uart["lcr"] & 0x80
        if addr == 0 and not dlab:
            self.record(when, "uart", "send", value)
            return
        register = {(0, 0x80): "dll", (1, 0x80): "dlm", (3, 0): "lcr", (3, 0x80): "lcr",
                    (4, 0): "mcr", (4, 0x80): "mcr"}.get((addr, dlab))
        if register:
            self.uart[register] = value
            kind = {"lcr": "format", "mcr": "lines"}.get(register, "divisor")
            self.record(when, "uart", kind, value)

    def record(self, when, chip, kind, value):
        self.events.append((when, chip, kind, value, self.snapshot(chip)))

    def snapshot(self, chip):
        if chip == "uart":
            u = self.uart
            return {"lines": (bool(u["mcr"] & 1), bool(u["mcr"] & 2)),
                    "divisor": u["dll"] | u["dlm"] << 8, "lcr": data_format(u["lcr"])}
        if chip == "acm":
            a = self.acm
            return {"lines": (a["dtr"], a["rts"]), "coding": a["coding"]}
        f = self.ftdi
        return {"lines": (f["dtr"], f["rts"]), "baud": f["baud"], "data": f["data"]}


# ---------------------------------------------------------------- the checks

def check_step(step, chip, trace, start, end, status, capture, device):
    """What the row expects against what the trace, the device, the exit
    status and the capture file show; a list of (what, expected, seen)."""
    fields = step["fields"]
    before = [e for e in trace.events if e[1] == chip and e[0] < start]
    events = [e for e in trace.events if e[1] == chip and start <= e[0] <= end]
    state_at_start = before[-1][4] if before else \
        {"lines": (False, False), "divisor": None, "lcr": None, "baud": None, "data": None, "coding": None}
    checks = []

    def expect(what, expected, seen):
        checks.append((what, str(expected), str(seen)))

    if "exit" in fields:
        expect(step.get("status_is", "exit status"), fields["exit"], status)
    if "file" in fields:
        expected = step["file"]
        seen = capture
        expect("capture file", describe(expected), describe(seen))
    # A run that ends with a failure to open or set up the port sends nothing.
    sends = step["send"] is not None and fields.get("exit") not in ("102", "105", "106", "107", "108")
    if sends:
        expect("bytes at the device", describe(step["send"]), describe(device.received))

    # The hardware's state while the send sequence went out: as each byte
    # was written to the 16550, as each bulk transfer went to the ACM device.
    if chip in ("uart", "acm"):
        sent = [e for e in events if e[2] == "send"]
        if sends and chip == "uart":
            expect("bytes written to the transmit register", describe(step["send"]),
                   describe(bytes(e[3] for e in sent)))
        during = [e[4] for e in sent]
    else:
        at = device.first_received_at
        during = [last_state(events, at, state_at_start)] if at is not None else []
    for key, label in (("divisor", "divisor"), ("lcr", "LCR"), ("baud", "baud rate"),
                       ("data", "data format request"), ("coding", "line coding")):
        if key in fields:
            seen = sorted({fmt_value(key, s[key]) for s in during}) or ["nothing sent"]
            expect(f"{label} while sending", fmt_value(key, field_value(key, fields[key])), ", ".join(seen))
    if "inuse" in fields:
        seen = sorted({lines_text(s["lines"]) for s in during}) or ["nothing sent"]
        expect("lines while sending", fields["inuse"], ", ".join(seen))
    if "after" in fields:
        final = events[-1][4] if events else state_at_start
        expect("lines after the exit", fields["after"], lines_text(final["lines"]))
    if "lines" in fields:
        sequence = [lines_text(state_at_start["lines"])]
        for e in events:
            text = lines_text(e[4]["lines"])
            if text != sequence[-1]:
                sequence.append(text)
        expect("line changes", fields["lines"], ">".join(sequence))
    if "raised" in fields:
        expect("DTR and RTS raised", fields["raised"], raised_when(events, chip, fields, state_at_start))
    return checks


HOLDER_LINE = re.compile(r"^holder pid: (\d+)$", re.MULTILINE)  # printed by a hold = true step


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


def check_untouched(fields, chip, trace, start, end):
    """untouched=: no register access (16550, PL011), control request (FTDI)
    or URB (ACM) on the chip during the step."""
    if fields.get("untouched") != "yes":
        return []
    touched = [a[2] for a in trace.accesses if a[1] == chip and start <= a[0] <= end]
    seen = f"{len(touched)}: " + ", ".join(sorted(set(touched))) if touched else "none"
    return [("accesses to the chip", "none", seen)]


# The field that holds a chip's data format, in the rows and in the trace.
FORMAT_FIELD = {"uart": "lcr", "ftdi": "data", "acm": "coding"}


def field_value(key, text):
    """A row's expected value as the trace holds it: the line coding as
    written ("9600 8N1"), the chips' registers as numbers."""
    return text if key == "coding" else int(text, 0)


def last_state(events, when, initial):
    state = initial
    for e in events:
        if e[0] <= when:
            state = e[4]
    return state


def raised_when(events, chip, fields, state_at_start):
    """Whether DTR and RTS first went up before or after the program's own
    data format reached the chip."""
    key = FORMAT_FIELD[chip]
    target = field_value(key, fields[key])
    format_seen = False
    was_up = state_at_start["lines"] == (True, True)
    for e in events:
        if e[2] == "format" and (data_format(e[3]) if chip == "uart" else e[3]) == target:
            format_seen = True
        up = e[4]["lines"] == (True, True)
        if up and was_up is False:
            return "after-format" if format_seen else "before-format"
        was_up = up
    return "never"


def fmt_value(key, value):
    if value is None:
        return "none"
    if key == "coding":
        return value
    return f"0x{value:02x}" if key == "lcr" else f"0x{value:04x}" if key == "data" else str(value)


def describe(data):
    if data is None:
        return "no file"
    if data.startswith(ALL_BYTES):
        return "all 256 byte values" + (f", then {data[256:].hex()}" if data[256:] else "")
    if len(data) > 16:
        return f"{len(data)} bytes {data[:8].hex()}..{data[-8:].hex()}"
    return data.hex() if data else "empty"


# ---------------------------------------------------------------- the steps

def steps_of(row, chip, args):
    """A row on one chip: an optional setup step, then one step, or one per
    40 bytes when the row sends all 256 byte values; then, if the row asks
    for it, the next capture as an ordinary user."""
    fields = for_chip(row, chip)
    port = PORTS[chip]
    words = shlex.split(fields.get("words", ""))
    if fields.get("port") != "no" and not any(w.upper().startswith("PORT=") for w in words):
        words.insert(0, f"PORT={port}")
    program = args.windows if fields.get("program") == "wine" else args.native
    steps = []
    if "setup" in fields:
        steps.append({"setup": True, "script": substitute(fields["setup"], port, args)})
    send = word_value(words, "SEND")
    chunks = [ALL_BYTES[i:i + SEND_LIMIT] for i in range(0, 256, SEND_LIMIT)] \
        if send == "@ALL" else [hex_bytes(send)[:SEND_LIMIT] if send else None]
    for chunk in chunks:
        step_words = [w.replace("@ALL", chunk.hex().upper()) if "@ALL" in w and w.upper().startswith("SEND=")
                      else w for w in words]
        if send == "@ALL" and word_value(words, "END") == "@LAST":
            step_words = [f"END={chunk[-1:].hex().upper()}" if w.upper() == "END=@LAST" else w
                          for w in step_words]
        expected_file = None
        if "file" in fields:
            expected_file = chunk if fields["file"] == "@SENT" else hex_bytes(fields["file"])
        steps.append({
            "setup": False, "fields": fields, "send": chunk, "file": expected_file,
            "words": step_words, "program": program,
            "behaviour": fields.get("device", "echo"),
            "script": main_script(fields, step_words, program, port, args, len(expected_file or b"")),
        })
    if "next" in fields:
        words = [f"PORT={port}", "RUNTIME=200", "IDLETIME=200"]
        steps.append({
            "setup": False, "fields": {"exit": fields["next"]}, "send": None, "file": None,
            "words": words, "program": args.native, "behaviour": "quiet",
            "status_is": f"exit status of the next capture, as user {NEXT_USER}",
            "script": main_script({"as": NEXT_USER}, words, args.native, port, args),
        })
    return steps


def substitute(text, port, args):
    return text.replace("@PORT", port).replace("@PELIKORD", shlex.quote(args.native))


def main_script(fields, words, program, port, args, file_size=0):
    # A row that reads the program's messages lets it speak.
    quiet = [] if "output" in fields else ["/s"]
    run = " ".join(shlex.quote(w) for w in [*quiet, *words, f"FILE={CAPTURE}"])
    if fields.get("program") == "wine":
        run = f"wine {shlex.quote(program)} {run}"
    else:
        run = f"{shlex.quote(program)} {run}"
    if "command" in fields:
        run = substitute(fields["command"], port, args)
    if "as" in fields:
        run = f"setpriv --reuid={fields['as']} --regid={fields['as']} --clear-groups {run}"
    if "signal" in fields:
        # A shell without job control starts background commands with SIGINT
        # ignored, and the program leaves an ignored signal so.
        run = f"env --default-signal {run}"
    prepare = [f"chmod 666 {port}"]
    if fields.get("program") == "wine":
        # The prefix prepared on the host (1 GB and more: no copy of it).
        prepare += [f"export WINEPREFIX={GUEST_SHARE}/{Wine.PREFIX} WINEDEBUG=-all"]
    if fields.get("hold") == "yes":
        # Another Pelikord holds the port; the row starts once it has it open.
        prepare += [f"{shlex.quote(args.native)} /s PORT={port} RUNTIME=20000 IDLETIME=20000 FILE=HOLD.BIN &",
                    "holder=$!",
                    'echo "holder pid: $holder"',
                    f"until ls -l /proc/$holder/fd 2>/dev/null | grep -q {port}; do",
                    "    kill -0 $holder 2>/dev/null || break",
                    "    sleep 0.05",
                    "done"]
    if "signal" in fields:
        run = "\n".join(signalled(run, fields["signal"], port, file_size))
    else:
        run = f"{run} || status=$?"
    return "\n".join([
        *prepare,
        "status=0",
        run,
        '[ -z "${holder:-}" ] || { kill $holder; wait; }',
        "sleep 0.1  # what the lines do after the exit",
        "exit $status",
    ])


def signalled(run, signal, port, file_size):
    """The program in the background, sent `signal` once it has the port open
    and the capture file holds `file_size` bytes (at most 20 s later); the
    status is the shell's, 128 and the signal's number if it ended by it."""
    return [
        f"{run} &",
        "pid=$!",
        "i=0",
        f"until ls -l /proc/$pid/fd 2>/dev/null | grep -q {port} &&",
        f"    [ \"$(stat -c %s {CAPTURE} 2>/dev/null)\" -ge {file_size} ] 2>/dev/null; do",
        "    kill -0 $pid 2>/dev/null && [ $i -lt 400 ] || break",
        "    sleep 0.05",
        "    i=$((i + 1))",
        "done",
        f"kill -s {signal} $pid",
        "wait $pid || status=$?",
    ]


class Guest:
    """Hands steps to the guest's loop through the share and waits for them."""

    def __init__(self, share):
        self.share = share
        self.number = 0
        self.clock = (0.0, 0.0)  # the guest's clock at the last step's start and end
        os.makedirs(os.path.join(share, "steps"), exist_ok=True)

    def run(self, script, timeout):
        self.number += 1
        base = os.path.join(self.share, "steps", str(self.number))
        with open(base + ".tmp", "w") as f:
            f.write(script + "\n")
        os.rename(base + ".tmp", base + ".sh")
        deadline = time.time() + timeout
        while not os.path.exists(base + ".done"):
            if time.time() > deadline:
                raise TimeoutError(f"step {self.number} did not finish within {timeout} s")
            time.sleep(0.02)
        with open(base + ".done") as f:
            status = int(f.read().strip() or -1)
        capture = None
        if os.path.exists(base + ".file"):
            with open(base + ".file", "rb") as f:
                capture = f.read()
        with open(base + ".out", errors="replace") as f:
            output = f.read()
        with open(base + ".clock") as f:
            self.clock = tuple(float(t) for t in f.read().split())
        return status, capture, output


class Machine:
    """One boot of the guest: QEMU, the devices on its ports, its traces,
    and the step loop."""

    def __init__(self, args, share, work=None, consoles=("hvc0",)):
        work = work or args.work
        self.qemu, self.qmp, ptys = start_qemu(args, work, share, consoles)
        self.share = share
        self.devices = {chip: Device(ptys[chip], lambda chip=chip: self.unplug(chip)) for chip in PORTS}
        self.trace = Trace(os.path.join(work, "trace.log"), os.path.join(share, USBMON_LOG))
        self.guest = Guest(share)

    ACM_DONE = "acm-gadget.done"  # in the share: acm-gadget's exit status, then its output

    def start_acm(self):
        """Sets the ACM device up in the guest's background while the rows
        before the first ACM row run (starting Python there takes seconds)."""
        here = os.path.dirname(os.path.abspath(__file__))
        gadget = " ".join(shlex.quote(w) for w in [
            os.path.join(here, "acm-gadget"), os.path.join(GUEST_SHARE, USBMON_LOG),
            os.path.join(GUEST_SHARE, UNPLUG_REQUEST)])
        done = os.path.join(GUEST_SHARE, self.ACM_DONE)
        self.guest.run(f"({gadget} >{done}.out 2>&1; echo $? >{done}.part; cat {done}.out >>{done}.part;"
                       f" mv {done}.part {done}) </dev/null >/dev/null 2>&1 &", 30)

    def acm_problem(self):
        """What keeps the ACM device from the rows, after waiting for its
        setup (at most a minute); None once it is ready."""
        done = os.path.join(self.share, self.ACM_DONE)
        deadline = time.time() + 60
        while not os.path.exists(done):
            if time.time() > deadline:
                return "not ready a minute after the guest booted"
            time.sleep(0.1)
        with open(done, errors="replace") as f:
            status, _, output = f.read().partition("\n")
        return None if status.strip() == "0" else output.strip() or f"acm-gadget exited with {status}"

    def unplug(self, chip):
        time.sleep(1.0)  # the program has taken in the reply by then
        if chip == "acm":
            # acm-device, in the guest, unbinds the gadget from its controller.
            with open(os.path.join(self.share, UNPLUG_REQUEST), "w"):
                pass
        else:
            self.qmp.execute("device_del", id="usb1")

    def stop(self):
        try:
            self.qmp.execute("quit")
        except Exception:
            pass
        try:
            self.qemu.wait(10)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
        for device in self.devices.values():
            device.close()


class Wine:
    """The Wine rows' prefix, prepared on the host while the guest boots, its
    COM1 the guest's ttyS0. Wine's first start under software emulation
    takes a minute and more, so the guest starts it early, in the
    background, while the native rows run."""

    PREFIX = "wineprefix"

    def __init__(self, args, share, wanted):
        self.prefix = os.path.join(share, self.PREFIX)
        self.reason = None
        self.warm = False
        self.thread = None
        if not wanted:
            return
        if not args.windows:
            self.reason = "no Windows x64 build is given (the CMake cache variable PELIKORD_WINDOWS_BUILD)"
        elif not os.path.isfile(args.windows):
            self.reason = f"the Windows x64 program {args.windows} is not built (scripts/test-hardware builds it)"
        elif not shutil.which("wine"):
            self.reason = "Wine is not installed (scripts/test-hardware installs it)"
        if self.reason:
            return
        self.thread = threading.Thread(target=self.prepare, args=(args.wine_env,), daemon=True)
        self.thread.start()

    def prepare(self, wine_env):
        done = subprocess.run([wine_env, "prepare", self.prefix, "64"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            self.reason = f"the Wine prefix could not be prepared: {done.stderr.strip()}"
            return
        com1 = os.path.join(self.prefix, "dosdevices", "com1")
        if os.path.lexists(com1):
            os.remove(com1)
        os.symlink("/dev/ttyS0", com1)

    def ready(self):
        return self.thread is not None and not self.reason and not self.thread.is_alive()

    def warm_up(self, guest):
        """Once the prefix is ready: a Wine server that stays, and its first
        start, in the guest's background."""
        if self.warm or not self.ready():
            return
        self.warm = True
        guest.run("\n".join([
            f"export WINEPREFIX={GUEST_SHARE}/{self.PREFIX} WINEDEBUG=-all",
            "wineserver -p",
            "nohup wine wineboot >/dev/null 2>&1 &",
        ]), 60)

    def wait(self):
        if self.thread is not None:
            self.thread.join()
        return self.reason


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--guest", required=True, help="folder with vmlinuz and initrd.img")
    parser.add_argument("--native", required=True, help="the native program")
    parser.add_argument("--windows", help="the Windows program, run under Wine in the guest")
    parser.add_argument("--wine-env", help="tests/wine/wine-env, which prepares a Wine prefix")
    parser.add_argument("--rows", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", metavar="REGEX", help="run only the rows whose name matches")
    parser.add_argument("--on", metavar="CHIPS", help="run the rows only on these chips (uart,ftdi,acm)")
    args = parser.parse_args()
    for name in ("guest", "native", "windows", "rows", "work"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    for program in (args.native, args.windows):
        if program and program.startswith("/tmp/"):
            raise SystemExit(f"{program}: the guest has a /tmp of its own; put the program elsewhere")
    began = time.time()

    rows = read_rows(args.rows)
    if args.only:
        rows = [r for r in rows if re.search(args.only, r["name"])]
    if args.on:
        wanted = args.on.split(",")
        rows = [dict(r, on=",".join(c for c in r.get("on", DEFAULT_CHIPS).split(",") if c in wanted))
                for r in rows]
        rows = [r for r in rows if r["on"]]
    wine = Wine(args, prepare_share(args.work), any(r.get("program") == "wine" for r in rows))
    results = {"passed": 0, "failed": 0, "skipped": 0}
    # The console rows need a guest whose kernel console is the 16550: a
    # boot of their own, after the others, whose trace stays apart.
    for console, work in ((False, args.work), (True, os.path.join(args.work, CONSOLE_BOOT))):
        booted = [r for r in rows if (r.get("console") == "yes") == console]
        if booted:
            status = run_boot(booted, args, work, CONSOLE_CONSOLES if console else ("hvc0",), results, wine)
            if status is not None and not console:
                return status
            if status is not None:  # the other rows ran: the console boot's rows fail
                results["failed"] += len(booted)
    print(f"hardware: {results['passed']} passed, {results['failed']} failed, "
          f"{results['skipped']} skipped in {time.time() - began:.0f} s")
    return 1 if results["failed"] else 0


CONSOLE_BOOT = "console-boot"  # the console rows' boot's logs, under the run's
# Its kernel consoles: the 16550 too, and the virtio console last, which
# stays /dev/console for the guest's own output.
CONSOLE_CONSOLES = ("ttyS0", "hvc0")


def prepare_share(work):
    share = os.path.join(work, "share")
    os.makedirs(os.path.join(share, "steps"), exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "guest-loop")) as src, open(os.path.join(share, "guest-loop"), "w") as dst:
        dst.write(src.read())
    return share


def boot(args, work, share, consoles):
    """The guest booted, once more if the FTDI adapter did not show up; or
    the test's status when it cannot be."""
    began = time.time()
    # The FTDI adapter has once failed to enumerate under heavy load (the
    # guest's USB hub thread hung): such a guest is booted once more.
    for attempt in (1, 2):
        try:
            machine = Machine(args, share, work, consoles)
        except QemuDidNotStart as error:
            print(f"SKIPPED: the hardware tests: QEMU cannot start here: {error}")
            return SKIPPED
        try:
            status, _, output = machine.guest.run("[ -e /dev/ttyUSB0 ] || echo no adapter", 150)
        except TimeoutError:
            output = "no answer"
        machine.ftdi = output.strip() == ""
        if output == "no answer" and attempt == 2:
            machine.stop()
            print("FAIL the guest did not boot (see its console.log)")
            return 1
        if machine.ftdi or attempt == 2:
            break
        print(f"the guest is not ready ({output.strip()}); booting it once more", flush=True)
        machine.stop()
        for log in ("console.log", "trace.log", "qemu.log"):
            os.replace(os.path.join(work, log), os.path.join(work, "first-boot." + log))
        shutil.rmtree(os.path.join(share, "steps"))
    print(f"guest booted in {time.time() - began:.0f} s (consoles {', '.join(consoles)})", flush=True)
    return machine


def run_boot(rows, args, work, consoles, results, wine):
    """Runs `rows` in one boot of the guest; None, or the test's status if
    the guest cannot be had."""
    machine = boot(args, work, prepare_share(work), consoles)
    if isinstance(machine, int):
        return machine
    if any("acm" in r.get("on", DEFAULT_CHIPS).split(",") for r in rows):
        machine.start_acm()
    try:
        for row in rows:
            for chip in row.get("on", DEFAULT_CHIPS).split(","):
                wine.warm_up(machine.guest)
                run_row(row, chip, args, machine, results, wine)
    except TimeoutError as error:
        # The guest is stuck in that step: the rows after it cannot run.
        print(f"FAIL the guest stopped answering: {error}; the rows after it did not run", flush=True)
        results["failed"] += 1
    finally:
        machine.stop()
    return None


def run_row(row, chip, args, machine, results, wine):
    guest, device, trace = machine.guest, machine.devices[chip], machine.trace
    fields = for_chip(row, chip)
    title = f"{row['name']} [{chip}{', Wine' if fields.get('program') == 'wine' else ''}]"
    if chip == "ftdi" and not machine.ftdi:
        print(f"FAIL {title}: the FTDI adapter did not show up in the guest (see its console.log)", flush=True)
        results["failed"] += 1
        return
    if chip == "acm" and machine.acm_problem():
        print(f"FAIL {title}: the ACM device: {machine.acm_problem()}", flush=True)
        results["failed"] += 1
        return
    if fields.get("program") == "wine":
        if wine.wait():
            print(f"SKIP {title}: {wine.reason}", flush=True)
            results["skipped"] += 1
            return
        wine.warm_up(guest)
    began = time.time()
    checks = []
    notes = []
    for step in steps_of(row, chip, args):
        if step["setup"]:
            guest.run(step["script"], 60)  # its status is no concern of the row
            continue
        device.step(step["send"] or b"", step["behaviour"])
        time.sleep(0.05)
        start = time.time()
        timeout = 400 if fields.get("program") == "wine" else 90
        try:
            status, capture, output = guest.run(step["script"], timeout)
        except TimeoutError:
            print(f"FAIL {title}", flush=True)
            raise
        time.sleep(0.05)  # the trace is flushed line by line
        end = time.time()
        if chip == "acm":
            # usbmon's times are the guest's; its clock has a resolution of 10 ms.
            start, end = guest.clock[0], guest.clock[1] + 0.01
        trace.read()
        checks += check_step(step, chip, trace, start, end, status, capture, device)
        checks += check_output(step["fields"], output) + check_untouched(step["fields"], chip, trace, start, end)
        if output.strip():
            notes.append(output.strip())
    failed = [c for c in checks if c[1] != c[2]]
    verdict = "PASS" if not failed else "FAIL"
    if failed and "known" in fields:
        verdict = "SKIP"
    print(f"{verdict} {title} ({time.time() - began:.1f} s)", flush=True)
    seen_checks = set()
    for what, expected, seen in checks:
        if (what, expected, seen) in seen_checks:
            continue
        seen_checks.add((what, expected, seen))
        mark = "ok  " if expected == seen else "BAD "
        print(f"    {mark}{what}: expected {expected}, seen {seen}")
    if verdict == "SKIP":
        print(f"    known fault, reported and skipped: {fields['known']}")
    elif "known" in fields:
        print("    the known fault no longer shows: drop known= from the row")
    if failed:
        for note in notes:
            print("    guest: " + note.replace("\n", "\n    guest: "))
    results[{"PASS": "passed", "FAIL": "failed", "SKIP": "skipped"}[verdict]] += 1


if __name__ == "__main__":
    sys.exit(main())
