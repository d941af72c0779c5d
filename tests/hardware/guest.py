"""The guest's side of the writable 9p share: the step loop (guest-loop)
runs each script the host writes into it and writes back the status, the
capture file, the output and the guest's clock."""

import os
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_SHARE = "/tmp/share"  # where the guest mounts the share (guest-init, guest-init-arm)


def prepare_share(work):
    share = os.path.join(work, "share")
    os.makedirs(os.path.join(share, "steps"), exist_ok=True)
    shutil.copyfile(os.path.join(HERE, "guest-loop"), os.path.join(share, "guest-loop"))
    return share


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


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
