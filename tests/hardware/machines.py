"""The QEMU guests that rows.py runs the rows on, as data: for each, what
the host needs for it, QEMU's command, the ports and their chips' decoders,
the ports made after the boot, where the guest sees the host's root, the
port Wine runs on, and the boots the rows take.

x86-64: a PC with a 16550 UART (ttyS0, the 8250 driver), an FTDI USB
adapter (ttyUSB0, ftdi_sio) and, inside the guest, a USB CDC-ACM device on
the dummy host controller (ttyACM0, cdc_acm; its device side is the
gadget's ttyGS0, joined to the host by a virtio port). The guest runs
inside the host's root, so the programs run with their own libraries.

arm64: QEMU's virt board with a PL011 UART (ttyAMA0, amba-pl011, the
Raspberry Pi's own); the guest runs busybox and the static ARM program from
the host's root, mounted at /host.

In both the guest's own output goes to a virtio console, so every register
access in QEMU's trace belongs to the port under test.
"""

import os
from dataclasses import dataclass
from typing import Callable

import pc
import pl011
from acm import AcmGadget

FTDI_DEVICE = "usb1"  # QEMU's id of the FTDI adapter, which unplugging it names
HOST_ROOT = "path=/,security_model=none,readonly=on,multidevs=remap"  # shared read-only


@dataclass(frozen=True)
class GuestBoot:
    """A boot of a machine's guest, and the rows it runs."""
    consoles: tuple  # the kernel's consoles; the last is /dev/console
    logs: str  # its logs' folder in the run's ("": the run's own)
    console_rows: bool  # it runs the rows with console = true, else the others


# The guest's own output on the virtio console, so that the ports' traces
# hold only the rows'.
USUAL_BOOT = GuestBoot(consoles=("hvc0",), logs="", console_rows=False)


@dataclass(frozen=True)
class Machine:
    name: str
    title: str  # the test's name in its skip and summary lines
    arch: str  # the Debian architecture of its guest (guest-image's)
    setup: str  # the scripts/setup stage that brings its tools and guest packages
    tools: tuple  # (command, Debian package)
    packages: tuple  # Debian packages without a command of their own
    program: str  # what the program given is, for the skip line
    ports: dict  # chip: its device in the guest
    boot_ports: tuple  # the chips whose port is there once the guest is up
    decoders: Callable  # a boot's decoders by chip
    qemu: Callable  # (guest, work, share, consoles): QEMU's command
    host_root: str  # where the guest sees the host's root
    boot_timeout: int  # seconds to wait for the guest's first step
    boots: tuple  # GuestBoot: the first the usual one
    late_ports: dict  # chip: what makes its port once the guest has booted, from (share, host_root)
    unplug: dict  # chip: QEMU's id of its adapter (a late port unplugs itself)
    wine_port: str  # the chip whose port is Wine's COM1, or None where Wine does not run


def guest_kernel(guest, consoles, options):
    return ["-kernel", os.path.join(guest, "vmlinuz"), "-initrd", os.path.join(guest, "initrd.img"),
            "-append", " ".join(f"console={c}" for c in consoles) + " " + options]


def guest_console(work):
    return ["-chardev", f"file,id=con,path={os.path.join(work, 'console.log')}",
            "-device", "virtconsole,chardev=con"]


def pc_qemu(guest, work, share, consoles):
    """The PC's kernel consoles are `consoles` (the last is /dev/console)."""
    return [
        "qemu-system-x86_64", "-accel", "tcg", "-m", "2048", "-smp", "2",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        *guest_kernel(guest, consoles, "loglevel=4 panic=-1"),
        "-device", "virtio-serial", *guest_console(work),
        "-chardev", "pty,id=uart", "-serial", "chardev:uart",
        "-device", "qemu-xhci",
        "-chardev", "pty,id=ftdi", "-device", f"usb-serial,chardev=ftdi,id={FTDI_DEVICE}",
        "-chardev", "pty,id=acm", "-device", "virtserialport,chardev=acm,name=acm",
        "-virtfs", f"local,{HOST_ROOT},mount_tag=host",
        "-virtfs", f"local,path={share},mount_tag=rows,security_model=none",
        "-msg", "timestamp=on", "-trace", "serial_write", "-trace", "serial_read",
        "-trace", "usb_serial_*",
        "-D", os.path.join(work, "trace.log"),
    ]


def virt_qemu(guest, work, share, consoles):
    return [
        "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a53", "-accel", "tcg",
        "-m", "1024", "-smp", "1",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        *guest_kernel(guest, consoles, "quiet panic=-1"),
        "-device", "virtio-serial-device", *guest_console(work),
        "-chardev", "pty,id=pl011", "-serial", "chardev:pl011",
        "-fsdev", f"local,id=host,{HOST_ROOT}",
        "-device", "virtio-9p-device,fsdev=host,mount_tag=host",
        "-fsdev", f"local,id=rows,path={share},security_model=none",
        "-device", "virtio-9p-device,fsdev=rows,mount_tag=rows",
        "-msg", "timestamp=on", "-trace", "pl011_write", "-trace", "pl011_read",
        "-D", os.path.join(work, "trace.log"),
    ]


MACHINES = {m.name: m for m in (
    Machine(
        name="x86-64", title="the hardware tests", arch="amd64", setup="hardware",
        tools=(("qemu-system-x86_64", "qemu-system-x86"), ("busybox", "busybox-static"),
               ("depmod", "kmod"), ("cpio", "cpio")),
        packages=("busybox-static",), program="native",
        ports={"uart": "/dev/ttyS0", "ftdi": "/dev/ttyUSB0", "acm": "/dev/ttyACM0"},
        boot_ports=("uart", "ftdi"),
        decoders=lambda: {d.CHIP: d for d in (pc.Uart16550(), pc.FtdiAdapter(), pc.AcmDevice())},
        qemu=pc_qemu, host_root="", boot_timeout=150,
        # The console rows' boot: the 16550 is a kernel console too, the
        # virtio console last, which stays /dev/console for the guest's
        # own output; its trace stays apart from the usual boot's.
        boots=(USUAL_BOOT, GuestBoot(consoles=("ttyS0", "hvc0"), logs="console-boot", console_rows=True)),
        late_ports={"acm": AcmGadget}, unplug={"ftdi": FTDI_DEVICE}, wine_port="uart"),
    Machine(
        name="arm64", title="the PL011 tests", arch="arm64", setup="pl011",
        tools=(("qemu-system-aarch64", "qemu-system-arm"), ("depmod", "kmod"), ("cpio", "cpio")),
        packages=(), program="static arm64",
        ports={"pl011": "/dev/ttyAMA0"}, boot_ports=("pl011",),
        decoders=lambda: {"pl011": pl011.Pl011()},
        qemu=virt_qemu, host_root="/host", boot_timeout=120,
        boots=(USUAL_BOOT,), late_ports={}, unplug={}, wine_port=None),
)}
