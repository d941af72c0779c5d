"""The Windows program's rows: run under Wine in the guest, on the port a
machine names (its wine_port) mapped to COM1 of a prefix that the host
prepares in the share. Wine's first start under software emulation takes
a minute and more, so the guest starts it early, in the background, while
the native rows run."""

import os
import shutil
import subprocess
import threading

from guest import GUEST_SHARE

PREFIX = "wineprefix"  # in the share (1 GB and more: the guest uses it there, no copy)
STEP_TIMEOUT = 400  # seconds a step under Wine may take
GUEST_ENVIRONMENT = f"export WINEPREFIX={GUEST_SHARE}/{PREFIX} WINEDEBUG=-all"


class Wine:
    """The prefix, prepared on the host while the guest boots, its COM1 the
    guest's `com1`."""

    def __init__(self, args, share, wanted, com1):
        self.prefix = os.path.join(share, PREFIX)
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
        guest.run("\n".join([GUEST_ENVIRONMENT, "wineserver -p", "nohup wine wineboot >/dev/null 2>&1 &"]), 60)

    def wait(self):
        """Why the Wine rows cannot run, once the prefix is prepared; None when they can."""
        if self.thread is not None:
            self.thread.join()
        return self.reason
