"""QEMU started for one boot, and its QMP connection: what lists the
ports' pseudo-terminals, unplugs an adapter and ends the guest."""

import json
import os
import socket
import subprocess
import threading
import time

STARTS_WITHIN = 30  # seconds until QEMU's QMP socket answers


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
        qmp = Qmp(qmp_path, time.time() + STARTS_WITHIN, qemu)
    except (OSError, RuntimeError) as error:
        qemu.kill()
        with open(log_path) as log:
            raise QemuDidNotStart(f"{error}; {log.read().strip()}")
    ptys = {c["label"]: c["filename"][len("pty:"):] for c in qmp.execute("query-chardev")
            if c["filename"].startswith("pty:")}
    return qemu, qmp, ptys


def stop_qemu(qemu, qmp):
    """Asks the guest's QEMU to quit, and kills it if it has not in 10 s."""
    try:
        qmp.execute("quit")
    except Exception:
        pass
    try:
        qemu.wait(10)
    except subprocess.TimeoutExpired:
        qemu.kill()
