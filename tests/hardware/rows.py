#!/usr/bin/env python3
"""Runs the rows of rows.toml that name a machine (machines.py) on the real
Linux serial drivers of its QEMU guest.

For every step the host writes a shell script into the writable 9p share;
the guest runs it and writes back the exit status. Meanwhile this script
plays the device on the host side of each port, and afterwards reads what
the drivers asked of the hardware from the traces (traces.py, and each
chip's decoder). The rows that need the 16550 as the kernel's console run
afterwards in a second boot of the same guest, with console=ttyS0.
"""

import argparse
import fcntl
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

from machines import MACHINES
from traces import Trace

HERE = os.path.dirname(os.path.abspath(__file__))
ALL_BYTES = bytes(range(256))
SEND_LIMIT = 40  # the program sends at most this many bytes
CAPTURE = "CAPTURE.BIN"
GUEST_SHARE = "/tmp/share"
USBMON_LOG = "usbmon.log"  # in the share: the guest's usbmon trace of the ACM device's bus
UNPLUG_REQUEST = "acm-unplug"  # in the share: the host asks the guest to unbind the gadget
SKIPPED = 77
NEXT_USER = "65534"  # the next capture's user: an ordinary one, whom exclusive use keeps out
CONSOLE_BOOT = "console-boot"  # the console rows' boot's logs, under the run's
ONLY_VARIABLE = "PELIKORD_HARDWARE_ROWS"  # --only's default, for a run through ctest
STEP_TIMEOUT, WINE_STEP_TIMEOUT = 90, 400  # seconds a step may take
# A run that ends with a failure to open or set up the port sends nothing.
NOTHING_SENT_EXITS = ("102", "105", "106", "107", "108")


# ---------------------------------------------------------------- the table

def read_rows(path):
    """The [[row]] tables of a TOML file, each as a dictionary of texts: a
    chip's table gives "chip.key" fields, a list "uart,ftdi", true "yes", a
    number its digits."""
    with open(path, "rb") as table:
        entries = tomllib.load(table).get("row", [])
    rows = []
    for entry in entries:
        if "name" not in entry or "machines" not in entry:
            raise SystemExit(f"rows: a row in {path} has no name or no machines: {entry}")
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


def chips_of(row, machine):
    """The row's chips on `machine`: those it names, or all of the machine's."""
    chips = [c for c in row.get("on", ",".join(machine.ports)).split(",") if c in machine.ports]
    if not chips:
        raise SystemExit(f"rows: {row['name']} names {machine.name}, but none of its chips")
    return chips


def chosen_rows(rows, machine, only, on):
    """The rows on `machine` whose name matches `only`, each with the chips
    it runs on ("on"), only those in `on` if given."""
    chosen = []
    for row in rows:
        if machine.name not in row["machines"].split(",") or (only and not re.search(only, row["name"])):
            continue
        chips = [c for c in chips_of(row, machine) if not on or c in on.split(",")]
        if chips:
            chosen.append(dict(row, on=",".join(chips)))
    return chosen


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
        self.closed = False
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
                self.answer(data)

    def answer(self, data):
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


# ---------------------------------------------------------------- the checks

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


# ---------------------------------------------------------------- the steps

def steps_of(row, chip, port, args):
    """A row on one chip: an optional setup step, then one step, or one per
    40 bytes when the row sends all 256 byte values; then, if the row asks
    for it, the next capture as an ordinary user."""
    fields = for_chip(row, chip)
    words = shlex.split(fields.get("words", ""))
    if fields.get("port") != "no" and not any(w.upper().startswith("PORT=") for w in words):
        words.insert(0, f"PORT={port}")
    program = args.windows if fields.get("program") == "wine" else args.program
    steps = []
    if "setup" in fields:
        steps.append({"setup": True, "script": substitute(fields["setup"], port, args)})
    for chunk, chunk_words in send_chunks(words):
        expected_file = None
        if "file" in fields:
            expected_file = chunk if fields["file"] == "@SENT" else hex_bytes(fields["file"])
        steps.append({
            "setup": False, "fields": fields, "send": chunk, "file": expected_file,
            "behaviour": fields.get("device", "echo"),
            "script": main_script(fields, chunk_words, program, port, args, len(expected_file or b"")),
        })
    if "next" in fields:
        words = [f"PORT={port}", "RUNTIME=200", "IDLETIME=200"]
        steps.append({
            "setup": False, "fields": {"exit": fields["next"]}, "send": None, "file": None,
            "behaviour": "quiet", "status_is": f"exit status of the next capture, as user {NEXT_USER}",
            "script": main_script({"as": NEXT_USER}, words, args.program, port, args),
        })
    return steps


def send_chunks(words):
    """(the bytes sent, the program's words) of each run: one, or one per 40
    bytes of SEND=@ALL, where END=@LAST is the last byte of each run."""
    send = word_value(words, "SEND")
    if send != "@ALL":
        return [(hex_bytes(send)[:SEND_LIMIT] if send else None, words)]
    chunks = []
    for chunk in (ALL_BYTES[i:i + SEND_LIMIT] for i in range(0, 256, SEND_LIMIT)):
        chunk_words = [w.replace("@ALL", chunk.hex().upper()) if "@ALL" in w and w.upper().startswith("SEND=")
                       else w for w in words]
        if word_value(words, "END") == "@LAST":
            chunk_words = [f"END={chunk[-1:].hex().upper()}" if w.upper() == "END=@LAST" else w
                           for w in chunk_words]
        chunks.append((chunk, chunk_words))
    return chunks


def substitute(text, port, args):
    return text.replace("@PORT", port).replace("@PELIKORD", shlex.quote(args.program))


def command_of(fields, words, program, port, args):
    """The row's command line: the program with its words (a row that reads
    the program's messages lets it speak), or the row's own command."""
    quiet = [] if "output" in fields else ["/s"]
    run = " ".join(shlex.quote(w) for w in [*quiet, *words, f"FILE={CAPTURE}"])
    run = f"{'wine ' if fields.get('program') == 'wine' else ''}{shlex.quote(program)} {run}"
    if "command" in fields:
        run = substitute(fields["command"], port, args)
    if "as" in fields:
        run = f"setpriv --reuid={fields['as']} --regid={fields['as']} --clear-groups {run}"
    if "signal" in fields:
        # A shell without job control starts background commands with SIGINT
        # ignored, and the program leaves an ignored signal so.
        run = f"env --default-signal {run}"
    return run


def main_script(fields, words, program, port, args, file_size=0):
    run = command_of(fields, words, program, port, args)
    prepare = [f"chmod 666 {port}"]
    if fields.get("program") == "wine":
        # The prefix prepared on the host (1 GB and more: no copy of it).
        prepare += [f"export WINEPREFIX={GUEST_SHARE}/{Wine.PREFIX} WINEDEBUG=-all"]
    if fields.get("hold") == "yes":
        prepare += holder(port, args)
    run = "\n".join(signalled(run, fields["signal"], port, file_size)) if "signal" in fields \
        else f"{run} || status=$?"
    return "\n".join([
        *prepare,
        "status=0",
        run,
        '[ -z "${holder:-}" ] || { kill $holder; wait; }',
        "sleep 0.1  # what the lines do after the exit",
        "exit $status",
    ])


def holder(port, args):
    """Another Pelikord holds the port; the row starts once it has it open."""
    return [f"{shlex.quote(args.program)} /s PORT={port} RUNTIME=20000 IDLETIME=20000 FILE=HOLD.BIN &",
            "holder=$!",
            'echo "holder pid: $holder"',
            f"until ls -l /proc/$holder/fd 2>/dev/null | grep -q {port}; do",
            "    kill -0 $holder 2>/dev/null || break",
            "    sleep 0.05",
            "done"]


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
        status = int(read_text(base + ".done").strip() or -1)
        capture = None
        if os.path.exists(base + ".file"):
            with open(base + ".file", "rb") as f:
                capture = f.read()
        self.clock = tuple(float(t) for t in read_text(base + ".clock").split())
        return status, capture, read_text(base + ".out")


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


class Boot:
    """One boot of a machine's guest: QEMU, the devices on its ports, its
    traces, and the step loop."""

    ACM_DONE = "acm-gadget.done"  # in the share: acm-gadget's exit status, then its output

    def __init__(self, machine, args, work, share, consoles):
        self.machine = machine
        self.qemu, self.qmp, ptys = launch_qemu(machine.qemu(args.guest, work, share, consoles), work)
        self.share = share
        self.devices = {chip: Device(ptys[chip], lambda chip=chip: self.unplug(chip)) for chip in machine.ports}
        self.trace = Trace(machine.decoders(), {"qemu": os.path.join(work, "trace.log"),
                                                "usbmon": os.path.join(share, USBMON_LOG)})
        self.guest = Guest(share)
        self.missing = {}  # chip: what the guest lacks for it
        self.acm_pending = False  # the ACM device is being set up

    def check_ports(self):
        """Which of the ports that come with the boot are missing, once the
        guest answers (a TimeoutError if it does not)."""
        script = "; ".join(f"[ -e {self.machine.ports[c]} ] || echo {c}" for c in self.machine.boot_ports)
        _, _, output = self.guest.run(script, self.machine.boot_timeout)
        self.missing = {c: f"{self.machine.ports[c]} did not show up in the guest (see its console.log)"
                        for c in output.split()}
        return self.missing

    def start_acm(self):
        """Sets the ACM device up in the guest's background while the rows
        before the first ACM row run (starting Python there takes seconds)."""
        gadget = " ".join(shlex.quote(w) for w in [
            self.machine.host_root + os.path.join(HERE, "acm-gadget"), os.path.join(GUEST_SHARE, USBMON_LOG),
            os.path.join(GUEST_SHARE, UNPLUG_REQUEST)])
        done = os.path.join(GUEST_SHARE, self.ACM_DONE)
        self.guest.run(f"({gadget} >{done}.out 2>&1; echo $? >{done}.part; cat {done}.out >>{done}.part;"
                       f" mv {done}.part {done}) </dev/null >/dev/null 2>&1 &", 30)
        self.acm_pending = True

    def problem(self, chip):
        """What keeps `chip` from the rows; for the ACM device, after waiting
        for its setup (at most a minute)."""
        if chip == "acm" and self.acm_pending:
            self.missing["acm"] = self.acm_problem()
            self.acm_pending = False
        return self.missing.get(chip)

    def acm_problem(self):
        done = os.path.join(self.share, self.ACM_DONE)
        deadline = time.time() + 60
        while not os.path.exists(done):
            if time.time() > deadline:
                return "the ACM device: not ready a minute after the guest booted"
            time.sleep(0.1)
        status, _, output = read_text(done).partition("\n")
        return None if status.strip() == "0" else \
            "the ACM device: " + (output.strip() or f"acm-gadget exited with {status}")

    def unplug(self, chip):
        time.sleep(1.0)  # the program has taken in the reply by then
        device = self.machine.unplug[chip]
        if device:
            self.qmp.execute("device_del", id=device)
        else:
            # acm-device, in the guest, unbinds the gadget from its controller.
            with open(os.path.join(self.share, UNPLUG_REQUEST), "w"):
                pass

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

    def __init__(self, args, share, wanted, com1):
        self.prefix = os.path.join(share, self.PREFIX)
        self.com1 = com1
        self.warm = False
        self.thread = None
        self.reason = self.missing(args) if wanted else None
        if wanted and not self.reason:
            self.thread = threading.Thread(target=self.prepare, args=(args.wine_env,), daemon=True)
            self.thread.start()

    @staticmethod
    def missing(args):
        if not args.windows:
            return "no Windows x64 build is given (the CMake cache variable PELIKORD_WINDOWS_BUILD)"
        if not os.path.isfile(args.windows):
            return f"the Windows x64 program {args.windows} is not built (scripts/test-hardware builds it)"
        if not shutil.which("wine"):
            return "Wine is not installed (scripts/test-hardware installs it)"
        return None

    def prepare(self, wine_env):
        done = subprocess.run([wine_env, "prepare", self.prefix, "64"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            self.reason = f"the Wine prefix could not be prepared: {done.stderr.strip()}"
            return
        com1 = os.path.join(self.prefix, "dosdevices", "com1")
        if os.path.lexists(com1):
            os.remove(com1)
        os.symlink(self.com1, com1)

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


# ---------------------------------------------------------------- one row

class Results:
    def __init__(self):
        self.counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}

    def add(self, verdict, count=1):
        self.counts[verdict] += count

    def summary(self):
        c = self.counts
        return f"{c['PASS']} passed, {c['FAIL']} failed, {c['SKIP']} skipped"


def run_row(row, chip, args, boot, results, wine):
    fields = for_chip(row, chip)
    wine_row = fields.get("program") == "wine"
    title = f"{row['name']} [{chip}{', Wine' if wine_row else ''}]"
    problem = boot.problem(chip)
    if problem:
        print(f"FAIL {title}: {problem}", flush=True)
        return results.add("FAIL")
    if wine_row and wine.wait():
        print(f"SKIP {title}: {wine.reason}", flush=True)
        return results.add("SKIP")
    if wine_row:
        wine.warm_up(boot.guest)
    began = time.time()
    try:
        checks, notes = run_steps(row, chip, fields, args, boot)
    except TimeoutError:
        print(f"FAIL {title}", flush=True)
        raise
    failed = [c for c in checks if c[1] != c[2]]
    verdict = "SKIP" if failed and "known" in fields else "FAIL" if failed else "PASS"
    print(f"{verdict} {title} ({time.time() - began:.1f} s)", flush=True)
    report(checks, fields, verdict, notes if failed else [])
    results.add(verdict)


def run_steps(row, chip, fields, args, boot):
    """Runs the row's steps on one chip; its checks, and what the guest
    printed."""
    guest, device, decoder = boot.guest, boot.devices[chip], boot.trace.decoders[chip]
    checks, notes = [], []
    for step in steps_of(row, chip, boot.machine.ports[chip], args):
        if step["setup"]:
            guest.run(step["script"], 60)  # its status is no concern of the row
            continue
        device.step(step["send"] or b"", step["behaviour"])
        time.sleep(0.05)
        start = time.time()
        status, capture, output = guest.run(
            step["script"], WINE_STEP_TIMEOUT if fields.get("program") == "wine" else STEP_TIMEOUT)
        time.sleep(0.05)  # the trace is flushed line by line
        # usbmon's times are the guest's; its clock has a resolution of 10 ms.
        span = (guest.clock[0], guest.clock[1] + 0.01) if decoder.SOURCE == "usbmon" else (start, time.time())
        boot.trace.read()
        checks += check_step(step, decoder, boot.trace, span, status, capture, device)
        checks += check_output(step["fields"], output) + check_untouched(step["fields"], chip, boot.trace, span)
        if output.strip():
            notes.append(output.strip())
    return checks, notes


def report(checks, fields, verdict, notes):
    """Each check once, the known fault's state, and on failure what the
    guest printed."""
    for check in dict.fromkeys(checks):
        what, expected, seen = check
        print(f"    {'ok  ' if expected == seen else 'BAD '}{what}: expected {expected}, seen {seen}")
    if verdict == "SKIP":
        print(f"    known fault, reported and skipped: {fields['known']}")
    elif "known" in fields:
        print("    the known fault no longer shows: drop known= from the row")
    for note in notes:
        print("    guest: " + note.replace("\n", "\n    guest: "))


# ---------------------------------------------------------------- the boots

def prepare_share(work):
    share = os.path.join(work, "share")
    os.makedirs(os.path.join(share, "steps"), exist_ok=True)
    shutil.copyfile(os.path.join(HERE, "guest-loop"), os.path.join(share, "guest-loop"))
    return share


def boot(machine, args, work, share, consoles):
    """The guest booted, once more if a port that comes with it did not show
    up; or the test's status when it cannot be."""
    began = time.time()
    # The FTDI adapter has once failed to enumerate under heavy load (the
    # guest's USB hub thread hung): such a guest is booted once more.
    for attempt in (1, 2):
        try:
            booted = Boot(machine, args, work, share, consoles)
        except QemuDidNotStart as error:
            print(f"SKIPPED: {machine.title}: QEMU cannot start here: {error}")
            return SKIPPED
        try:
            missing = ", ".join(booted.check_ports())
        except TimeoutError:
            missing = "its answer"
            if attempt == 2:
                booted.stop()
                print("FAIL the guest did not boot (see its console.log)")
                return 1
        if not missing or attempt == 2:
            break
        print(f"the guest is not ready ({missing} missing); booting it once more", flush=True)
        booted.stop()
        for log in ("console.log", "trace.log", "qemu.log"):
            os.replace(os.path.join(work, log), os.path.join(work, "first-boot." + log))
        shutil.rmtree(os.path.join(share, "steps"))
    print(f"{machine.name} guest booted in {time.time() - began:.0f} s (consoles {', '.join(consoles)})", flush=True)
    return booted


def run_boot(rows, machine, args, work, consoles, results, wine):
    """Runs `rows` in one boot of the guest; None, or the test's status if
    the guest cannot be had."""
    booted = boot(machine, args, work, prepare_share(work), consoles)
    if isinstance(booted, int):
        return booted
    if any("acm" in r["on"].split(",") for r in rows):
        booted.start_acm()
    try:
        for row in rows:
            for chip in row["on"].split(","):
                wine.warm_up(booted.guest)
                run_row(row, chip, args, booted, results, wine)
    except TimeoutError as error:
        # The guest is stuck in that step: the rows after it cannot run.
        print(f"FAIL the guest stopped answering: {error}; the rows after it did not run", flush=True)
        results.add("FAIL")
    finally:
        booted.stop()
    return None


def run_machine(machine, rows, args):
    """The rows in a boot of the machine's guest, and the console rows in a
    second boot, whose kernel console is the 16550 and whose trace stays
    apart; the test's status."""
    results = Results()
    wine = Wine(args, prepare_share(args.work), any(r.get("program") == "wine" for r in rows),
                machine.ports.get("uart"))
    console_rows = [r for r in rows if r.get("console") == "yes"]
    if console_rows and not machine.console_consoles:
        raise SystemExit(f"rows: {machine.name} has no console boot, which {console_rows[0]['name']} needs")
    status = run_boot([r for r in rows if r not in console_rows], machine, args, args.work, ("hvc0",),
                      results, wine) if len(console_rows) < len(rows) else None
    if status is not None:
        return status
    if console_rows and run_boot(console_rows, machine, args, os.path.join(args.work, CONSOLE_BOOT),
                                 machine.console_consoles, results, wine) is not None:
        results.add("FAIL", len(console_rows))  # the other rows ran: the console boot's fail
    print(f"{machine.name}: {results.summary()} in {time.time() - args.began:.0f} s")
    return 1 if results.counts["FAIL"] else 0


# ---------------------------------------------------------------- what it needs

def missing_part(machine, args):
    """What keeps the machine's rows from running here, and where it comes
    from; None once the guest is built."""
    stage = f"scripts/setup {machine.setup} installs it"
    for tool, package in machine.tools:
        if not shutil.which(tool):
            return f"{tool} is missing (Debian package {package}; {stage})"
    for package in machine.packages:
        listed = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if "install ok installed" not in listed.stdout:
            return f"the guest needs the Debian package {package} ({stage})"
    if not os.access(args.program, os.X_OK):
        return f"the {machine.program} program {args.program} is not built"
    return build_guest(machine, args.guest)


def build_guest(machine, guest):
    """guest-image's guest in `guest`, built by one run at a time; None, or
    why it could not be built."""
    os.makedirs(os.path.dirname(guest), exist_ok=True)
    with open(guest + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        built = subprocess.run([os.path.join(HERE, "guest-image"), guest, machine.arch],
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if built.returncode == 0:
        return None
    said = built.stderr.strip().splitlines()
    return f"the {machine.arch} guest could not be built: " + (said[-1] if said else f"guest-image exited with {built.returncode}")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--machine", required=True, choices=sorted(MACHINES))
    parser.add_argument("--guest", required=True, help="the guest's folder: vmlinuz and initrd.img, built here")
    parser.add_argument("--program", required=True, help="the program for the machine's processor")
    parser.add_argument("--windows", help="the Windows program, run under Wine in the guest")
    parser.add_argument("--wine-env", help="tests/wine/wine-env, which prepares a Wine prefix")
    parser.add_argument("--rows", default=os.path.join(HERE, "rows.toml"))
    parser.add_argument("--work", required=True, help="the run's logs and share")
    parser.add_argument("--only", metavar="REGEX", default=os.environ.get(ONLY_VARIABLE),
                        help=f"run only the rows whose name matches (by default ${ONLY_VARIABLE})")
    parser.add_argument("--on", metavar="CHIPS", help="run the rows only on these chips (uart,ftdi,acm; pl011)")
    args = parser.parse_args()
    for name in ("guest", "program", "windows", "rows", "work"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.began = time.time()
    return args


def main():
    args = parse_args()
    machine = MACHINES[args.machine]
    reason = missing_part(machine, args)
    if reason:
        print(f"SKIPPED: {machine.title}: {reason}")
        return SKIPPED
    rows = chosen_rows(read_rows(args.rows), machine, args.only, args.on)
    if not rows:
        print(f"SKIPPED: {machine.title}: none of the rows chosen runs on {machine.name}")
        return SKIPPED
    # What the steps run: the program's path as the guest sees it.
    args.program = machine.host_root + os.path.realpath(args.program)
    return run_machine(machine, rows, args)


if __name__ == "__main__":
    sys.exit(main())
