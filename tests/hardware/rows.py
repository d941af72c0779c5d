#!/usr/bin/env python3
"""Runs the rows of rows.toml that name a machine (machines.py) on the real
Linux serial drivers of its QEMU guest.

For every step the host writes a shell script into the writable 9p share;
the guest runs it and writes back the exit status. Meanwhile this script
plays the device on the host side of each port, and afterwards reads what
the drivers asked of the hardware from the traces (traces.py, and each
chip's decoder) and checks them (checks.py). The machine's boots take the
rows: on x86-64 those that need the 16550 as the kernel's console run in a
second boot, with console=ttyS0. QEMU (qemu.py), the far ends of the ports
(device.py), the guest's step loop (guest.py), Wine (wine.py) and the ports
made after the boot, as the ACM device (acm.py), are modules of their own.
"""

import argparse
import fcntl
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import tomllib

from checks import HOLDER_SAYS, check_output, check_step, check_untouched
from device import ALL_BYTES, Device, hex_bytes
from guest import Guest, prepare_share
from machines import MACHINES
from program import LIMITS
from qemu import QemuDidNotStart, launch_qemu, stop_qemu
from traces import Trace
from wine import GUEST_ENVIRONMENT, STEP_TIMEOUT as WINE_STEP_TIMEOUT, Wine

HERE = os.path.dirname(os.path.abspath(__file__))
SEND_LIMIT = LIMITS["MAX_SENT_BYTES"]  # the program sends at most this many bytes
CAPTURE = "CAPTURE.BIN"
SKIPPED = 77
NEXT_USER = "65534"  # the next capture's user: an ordinary one, whom exclusive use keeps out
ONLY_VARIABLE = "PELIKORD_HARDWARE_ROWS"  # --only's default, for a run through ctest
STEP_TIMEOUT = 90  # seconds a step may take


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


def word_value(words, key):
    value = None
    for word in words:
        if word.upper().startswith(key + "="):
            value = word.split("=", 1)[1]
    return value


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
        prepare += [GUEST_ENVIRONMENT]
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
            f'echo "{HOLDER_SAYS} $holder"',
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


class Boot:
    """One boot of a machine's guest: QEMU, the devices on its ports, the
    ports that come after the boot, its traces, and the step loop."""

    def __init__(self, machine, args, work, share, consoles):
        self.machine = machine
        self.qemu, self.qmp, ptys = launch_qemu(machine.qemu(args.guest, work, share, consoles), work)
        self.devices = {chip: Device(ptys[chip], lambda chip=chip: self.unplug(chip)) for chip in machine.ports}
        self.late = {chip: make(share, machine.host_root) for chip, make in machine.late_ports.items()}
        logs = {"qemu": os.path.join(work, "trace.log")}
        for port in self.late.values():
            logs.update(port.traces())
        self.trace = Trace(machine.decoders(), logs)
        self.guest = Guest(share)
        self.missing = {}  # chip: what the guest lacks for it

    def check_ports(self):
        """Which of the ports that come with the boot are missing, once the
        guest answers (a TimeoutError if it does not)."""
        script = "; ".join(f"[ -e {self.machine.ports[c]} ] || echo {c}" for c in self.machine.boot_ports)
        _, _, output = self.guest.run(script, self.machine.boot_timeout)
        self.missing = {c: f"{self.machine.ports[c]} did not show up in the guest (see its console.log)"
                        for c in output.split()}
        return self.missing

    def start_late_ports(self, chips):
        """Sets up, in the guest's background, the ports among `chips` that
        come after the boot, while the rows before their first run."""
        for chip in chips:
            if chip in self.late:
                self.late[chip].start(self.guest)

    def problem(self, chip):
        """What keeps `chip` from the rows; for a port that comes after the
        boot, once its setup is over."""
        return self.late[chip].problem() if chip in self.late else self.missing.get(chip)

    def unplug(self, chip):
        time.sleep(1.0)  # the program has taken in the reply by then
        if chip in self.late:
            self.late[chip].unplug()
        else:
            self.qmp.execute("device_del", id=self.machine.unplug[chip])

    def stop(self):
        stop_qemu(self.qemu, self.qmp)
        for device in self.devices.values():
            device.close()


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
    booted.start_late_ports({chip for r in rows for chip in r["on"].split(",")})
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


def boot_plan(machine, rows):
    """The machine's boots (machines.py) with the rows each runs, those with
    any: the console rows in the boot for them, the others in the rest."""
    plan = [(b, [r for r in rows if (r.get("console") == "yes") == b.console_rows]) for b in machine.boots]
    left = [r for r in rows if not any(r in boot_rows for _, boot_rows in plan)]
    if left:
        raise SystemExit(f"rows: {machine.name} has no boot for {left[0]['name']} (console = true needs one)")
    return [(b, boot_rows) for b, boot_rows in plan if boot_rows]


def wine_for(machine, rows, args):
    """The Wine rows' prefix, prepared on the host from now on where a row needs it."""
    wanted = [r for r in rows if r.get("program") == "wine"]
    if wanted and not machine.wine_port:
        raise SystemExit(f"rows: {machine.name} runs no Wine, which {wanted[0]['name']} needs")
    return Wine(args, prepare_share(args.work), bool(wanted), machine.ports.get(machine.wine_port))


def run_machine(machine, rows, args):
    """The rows in the boots of the machine's guest; the test's status. The
    first boot that cannot be had is the test's status; a later one's rows
    fail, the others having run."""
    results = Results()
    wine = wine_for(machine, rows, args)
    for guest_boot, boot_rows in boot_plan(machine, rows):
        status = run_boot(boot_rows, machine, args, os.path.join(args.work, guest_boot.logs), guest_boot.consoles,
                          results, wine)
        if status is not None and guest_boot is machine.boots[0]:
            return status
        if status is not None:
            results.add("FAIL", len(boot_rows))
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
