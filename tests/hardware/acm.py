"""The x86-64 guest's USB CDC-ACM device, made once the guest has booted:
acm-gadget, in the guest, makes the gadget on the dummy host controller
(cdc_acm presents it as ttyACM0) and traces its bus with usbmon, and
acm-device joins the gadget's side to the virtio port that the host plays.
Setting it up takes seconds, most of them Python's start in the guest, so
it runs in the guest's background during the rows before the first ACM
row, which waits for it."""

import os
import shlex
import time

from guest import GUEST_SHARE, read_text

HERE = os.path.dirname(os.path.abspath(__file__))
# In the share:
USBMON_LOG = "usbmon.log"  # the guest's usbmon trace of the device's bus
UNPLUG_REQUEST = "acm-unplug"  # the host asks the guest to unbind the gadget
DONE = "acm-gadget.done"  # acm-gadget's exit status, then its output
READY_WITHIN = 60  # seconds from the start


class AcmGadget:
    """One boot's ACM device: a port that comes after the boot."""

    def __init__(self, share, host_root):
        self.share = share
        self.host_root = host_root
        self.started = False
        self.reason = None  # what keeps the device away, once known
        self.known = False

    def traces(self):
        """The trace it writes, by source (traces.py)."""
        return {"usbmon": os.path.join(self.share, USBMON_LOG)}

    def start(self, guest):
        gadget = " ".join(shlex.quote(w) for w in [
            self.host_root + os.path.join(HERE, "acm-gadget"), os.path.join(GUEST_SHARE, USBMON_LOG),
            os.path.join(GUEST_SHARE, UNPLUG_REQUEST)])
        done = os.path.join(GUEST_SHARE, DONE)
        guest.run(f"({gadget} >{done}.out 2>&1; echo $? >{done}.part; cat {done}.out >>{done}.part;"
                  f" mv {done}.part {done}) </dev/null >/dev/null 2>&1 &", 30)
        self.started = True

    def problem(self):
        """None once the device is there, else what keeps it away; the first
        call waits for the setup."""
        if not self.known:
            self.reason = self.await_setup() if self.started else "the ACM device was never set up"
            self.known = True
        return self.reason

    def await_setup(self):
        done = os.path.join(self.share, DONE)
        deadline = time.time() + READY_WITHIN
        while not os.path.exists(done):
            if time.time() > deadline:
                return "the ACM device: not ready a minute after the guest booted"
            time.sleep(0.1)
        status, _, output = read_text(done).partition("\n")
        return None if status.strip() == "0" else \
            "the ACM device: " + (output.strip() or f"acm-gadget exited with {status}")

    def unplug(self):
        """acm-device, in the guest, unbinds the gadget from its controller."""
        with open(os.path.join(self.share, UNPLUG_REQUEST), "w"):
            pass
