#!/usr/bin/env python3
"""Boots the kernel test guest (Debian's kernel in QEMU) and runs one command in it.

    run_guest.py prepare CACHE
        fetches the kernel into CACHE if needed, builds the initramfs, and finds out once whether
        KVM guests work here (they are only used when they do; TCG otherwise).
    run_guest.py run [OPTIONS] CACHE RESULTS TIMEOUT COMMAND...
        boots the guest with RESULTS (emptied first) as its read-write folder and runs COMMAND as
        root inside the guest, in this machine's root as the guest sees it (read-only; RESULTS at
        the same path, /tmp its own). Exits with the command's status. A guest that has not ended
        after TIMEOUT seconds is killed and the run fails; whenever it fails, the guest's console
        and kernel log are shown. OPTIONS:
            --hid           the HID drivers (usbhid, hid-generic) in place of iowarrior
            --writable DIR  this machine's DIR, read-write at the same path in the guest
            --cpus N, --memory MB   the guest's size (1 and 1024 by default)
"""

import lzma
import os
import shlex
import struct
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU = "qemu-system-x86_64"
# A KVM guest that works is up in well under this; one that hangs never is.
KVM_PROBE_TIMEOUT = 10


def unpack_pvh_kernel(guest):
    """Unpacks the compressed kernel into vmlinux when it has a PVH entry point, which QEMU boots
    directly: under TCG that saves the seconds its decompressor would take at every boot. Returns
    whether there is one now."""
    unpacked = os.path.join(guest, "vmlinux")
    if os.path.exists(unpacked):
        return True
    with open(os.path.join(guest, "vmlinuz"), "rb") as packed:
        image = packed.read()
    start = image.find(b"\xfd7zXZ\x00")
    if start < 0:
        return False
    try:
        elf = lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(image[start:])
    except lzma.LZMAError:
        return False
    if not elf.startswith(b"\x7fELF\x02\x01") or not has_pvh_note(elf):
        return False
    with open(unpacked + ".new", "wb") as out:
        out.write(elf)
    os.replace(unpacked + ".new", unpacked)
    return True


def has_pvh_note(elf):
    """Whether a 64-bit little-endian ELF image has the Xen note with the 32-bit PVH entry."""
    program_headers, = struct.unpack_from("<Q", elf, 0x20)
    entry_size, count = struct.unpack_from("<HH", elf, 0x36)
    for index in range(count):
        kind, _, offset, _, _, size = struct.unpack_from(
            "<IIQQQQ", elf, program_headers + index * entry_size)
        if kind != 4:  # PT_NOTE
            continue
        position, end = offset, offset + size
        while position + 12 <= end:
            name_size, desc_size, note_type = struct.unpack_from("<III", elf, position)
            name = elf[position + 12:position + 12 + name_size].rstrip(b"\0")
            if name == b"Xen" and note_type == 18:  # XEN_ELFNOTE_PHYS32_ENTRY
                return True
            position += 12 + (name_size + 3) // 4 * 4 + (desc_size + 3) // 4 * 4
    return False


def guest_folder(cache):
    """The prepared guest's folder, as prepare_guest.sh printed it last."""
    with open(os.path.join(cache, "guest.path"), encoding="utf-8") as path:
        return path.read().strip()


def kernel_image(guest):
    unpacked = os.path.join(guest, "vmlinux")
    return unpacked if os.path.exists(unpacked) else os.path.join(guest, "vmlinuz")


class GuestOptions:
    """What a run may change of the guest."""

    def __init__(self):
        self.hid = False
        self.writable = []
        self.cpus = 1
        self.memory = 1024


def qemu_command(guest, results, accel, console, options=None):
    options = options or GuestOptions()
    for path in (results, console, *options.writable):
        if "," in path:
            raise SystemExit(f"run_guest: QEMU options cannot take a path with a comma: {path}")
    append = "console=ttyS0 quiet panic=-1 rdinit=/init mitigations=off"
    if options.hid:
        append += " kelvora.modules=hid"
    writable = []
    for index, folder in enumerate(options.writable):
        writable += ["-fsdev", f"local,id=writable{index},path={folder},security_model=none",
                     "-device", f"virtio-9p-pci,fsdev=writable{index},mount_tag=writable{index}"]
    return [
        QEMU, "-accel", accel, "-M", "q35", "-m", str(options.memory), "-smp", str(options.cpus),
        "-nodefaults",
        "-display", "none", "-monitor", "none", "-no-reboot",
        "-serial", f"file:{console}",
        "-kernel", kernel_image(guest),
        "-initrd", os.path.join(guest, "initramfs.cpio"),
        # Under TCG the CPU-bug mitigations (page-table switches at every system call) cost a
        # third of the boot and more of each program start; the guest runs only our tests.
        "-append", append,
        "-fsdev", "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot",
        "-fsdev", f"local,id=results,path={results},security_model=none",
        "-device", "virtio-9p-pci,fsdev=results,mount_tag=results",
        *writable,
        # Python's start waits for the kernel's random pool, which on its own fills slowly.
        "-device", "virtio-rng-pci",
    ]


def boot(guest, results, timeout, command, accel, shown=(), options=None):
    """Runs command in a fresh guest; returns its status (None when the guest was killed after
    timeout seconds), the seconds it took and what QEMU itself printed. The folders in shown stay
    visible in the guest even where they lie below /tmp, which is the guest's own."""
    options = options or GuestOptions()
    shutil.rmtree(results, ignore_errors=True)
    os.makedirs(results)
    results = os.path.abspath(results)
    with open(os.path.join(results, "guest.conf"), "w", encoding="utf-8") as conf:
        conf.write(results + "\n")
        for folder in sorted({os.path.abspath(folder) for folder in shown}):
            conf.write(folder + "\n")
    if options.writable:
        with open(os.path.join(results, "writable.conf"), "w", encoding="utf-8") as conf:
            for index, folder in enumerate(options.writable):
                conf.write(f"writable{index} {folder}\n")
    with open(os.path.join(results, "command"), "w", encoding="utf-8") as script:
        script.write(f"cd {shlex.quote(os.getcwd())} && exec {shlex.join(command)}\n")
    console = os.path.join(results, "console.log")
    started = time.monotonic()
    qemu = subprocess.Popen(qemu_command(guest, results, accel, console, options),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    try:
        qemu_output, _ = qemu.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu_output, _ = qemu.communicate()
        return None, time.monotonic() - started, qemu_output
    try:
        with open(os.path.join(results, "status"), encoding="utf-8") as status:
            return int(status.read().strip()), time.monotonic() - started, qemu_output
    except (OSError, ValueError):
        # The guest ended without recording a status (a panic, or QEMU refused to start).
        return 126, time.monotonic() - started, qemu_output


def show_logs(results, qemu_output):
    if qemu_output.strip():
        print("--- QEMU:\n" + qemu_output.decode(errors="replace"), end="")
    for name, lines in (("console.log", None), ("dmesg.log", 80)):
        try:
            with open(os.path.join(results, name), encoding="utf-8", errors="replace") as log:
                text = log.read().splitlines()
        except OSError:
            continue
        print(f"--- guest {name}" + (f" (last {lines} lines)" if lines else "") + ":")
        print("\n".join(text[-lines:] if lines else text))


def kvm_works(guest, cache):
    """Whether a KVM guest runs our command here: opening /dev/kvm is not enough (on some hosts
    the guest hangs right after the kernel's decompressor)."""
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
    except OSError:
        return False
    status, _, _ = boot(guest, os.path.join(cache, "kvm-probe"), KVM_PROBE_TIMEOUT, ["true"],
                        "kvm")
    return status == 0


def prepare(cache):
    os.makedirs(cache, exist_ok=True)
    result = subprocess.run([os.path.join(HERE, "prepare_guest.sh"), cache],
                            stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return result.returncode
    guest = result.stdout.strip().splitlines()[-1]
    unpack_pvh_kernel(guest)
    with open(os.path.join(cache, "guest.path"), "w", encoding="utf-8") as path:
        path.write(guest + "\n")
    # The answer holds for this kernel and QEMU on this machine; a new kernel asks again.
    accel_file = os.path.join(guest, "accel")
    if not os.path.exists(accel_file):
        accel = "kvm" if kvm_works(guest, cache) else "tcg"
        with open(accel_file, "w", encoding="utf-8") as out:
            out.write(accel + "\n")
    with open(accel_file, encoding="utf-8") as accel:
        print(f"guest: {guest} ({accel.read().strip()})")
    return 0


def run(cache, results, timeout, command, options=None):
    guest = guest_folder(cache)
    with open(os.path.join(guest, "accel"), encoding="utf-8") as accel_file:
        accel = accel_file.read().strip()
    # The sources, the build tree (the cache's parent) and the folder the command starts in: a
    # clone or a build below /tmp must not vanish under the guest's own /tmp.
    shown = (os.path.dirname(os.path.dirname(HERE)), os.path.dirname(os.path.abspath(cache)),
             os.getcwd())
    status, seconds, qemu_output = boot(guest, results, timeout, command, accel, shown, options)
    if status is None:
        print(f"run_guest: the guest did not end within {timeout:g} s and was killed")
        show_logs(results, qemu_output)
        return 1
    print(f"run_guest: the guest ended after {seconds:.1f} s ({accel}), status {status}")
    if status != 0:
        show_logs(results, qemu_output)
    else:
        # The command's own output is the console's; show it, without the kernel's lines.
        with open(os.path.join(results, "console.log"), encoding="utf-8",
                  errors="replace") as console:
            print(console.read(), end="")
    return status


def main(argv):
    if len(argv) == 2 and argv[0] == "prepare":
        return prepare(argv[1])
    if argv and argv[0] == "run":
        options = GuestOptions()
        argv = argv[1:]
        while argv and argv[0].startswith("--"):
            option, argv = argv[0], argv[1:]
            if option == "--hid":
                options.hid = True
            elif option in ("--writable", "--cpus", "--memory") and argv:
                value, argv = argv[0], argv[1:]
                if option == "--writable":
                    options.writable.append(os.path.abspath(value))
                else:
                    setattr(options, option[2:], int(value))
            else:
                argv = []
        if len(argv) >= 4:
            return run(argv[0], argv[1], float(argv[2]), argv[3:], options)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
