"""The far end of each port, on the host side of QEMU's pseudo-terminal (for
the ACM device, the virtio port that acm-device joins to the gadget)."""

import os
import select
import threading
import time
import tty


ALL_BYTES = bytes(range(256))


def hex_bytes(text):
    """Hexadecimal bytes, as the rows write them; @ALL stands for all 256
    byte values in order."""
    return bytes.fromhex(text.replace("@ALL", ALL_BYTES.hex()))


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
