#!/usr/bin/env python3
"""Starts the programs from a directory that holds planted copies of libiowkit.so.1 and
libxcb.so.1, in the build tree and installed: no program may load either. A planted library that is
loaded leaves a marker file in that directory (planted_library.c).

Each program runs twice per tree, with no LD_LIBRARY_PATH and no device attached:
- where it was built or installed: it loads its own device library through its run path and
  reports "Can not open device!";
- as a lone copy, with no device library beside it: it reports the missing libiowkit.so.1 rather
  than taking the planted one.

Usage: planted_libraries_test.py BUILD_DIR PLANTED_LIBRARY PROGRAM...
"""
import glob
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

PLANTED_NAMES = ["libiowkit.so.1", "libxcb.so.1"]
WAIT = 30


def run_until(program, cwd, expected):
    """Runs the program in cwd until its stderr shows expected or it ends; returns its stderr."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("LD_LIBRARY_PATH", "LD_PRELOAD") and not name.startswith("IOWEMU_")}
    env["QT_QPA_PLATFORM"] = "offscreen"
    stderr_path = pathlib.Path(cwd, "..", pathlib.Path(cwd).name + ".stderr")
    with open(stderr_path, "wb") as stderr:
        process = subprocess.Popen([str(program)], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        end = time.monotonic() + WAIT
        while (process.poll() is None and time.monotonic() < end and
               expected not in stderr_path.read_text(errors="replace")):
            time.sleep(0.1)
        # A message box waits for a person; a termination request ends the program.
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return stderr_path.read_text(errors="replace")


def check(program, planted, work, what):
    """Runs program from a fresh planted directory; returns the faults seen."""
    cwd = pathlib.Path(tempfile.mkdtemp(prefix="planted-", dir=work))
    for name in PLANTED_NAMES:
        shutil.copy(planted, cwd / name)
    expected = "Can not open device!" if what == "in place" else "libiowkit.so.1"
    stderr = run_until(program, cwd, expected)
    faults = []
    for marker in sorted(glob.glob(str(cwd / "loaded-*"))):
        faults.append(f"{program} ({what}) loaded the planted {marker.split('loaded-', 1)[1]}")
    if expected not in stderr:
        faults.append(f"{program} ({what}) did not report {expected!r}; its stderr:\n{stderr}")
    return faults


def main():
    build = pathlib.Path(sys.argv[1])
    planted = pathlib.Path(sys.argv[2])
    programs = sys.argv[3:]
    if glob.glob("/sys/class/usbmisc/iowarrior*"):
        print("an IO-Warrior is attached to this machine; skipped")
        return 77
    faults = []
    with tempfile.TemporaryDirectory(prefix="kelvora-planted-") as work:
        prefix = pathlib.Path(work, "prefix")
        result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            print("FAIL: cmake --install failed:\n" + result.stdout + result.stderr)
            return 1
        for tree in (build / "bin", prefix / "bin"):
            for name in programs:
                faults += check(tree / name, planted, work, "in place")
                alone = pathlib.Path(tempfile.mkdtemp(prefix="alone-", dir=work), "bin")
                alone.mkdir()
                shutil.copy(tree / name, alone / name)
                faults += check(alone / name, planted, work, "alone")
    for fault in faults:
        print("FAIL:", fault)
    if not faults:
        print(f"no planted library loaded by {len(programs)} programs in either tree")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
