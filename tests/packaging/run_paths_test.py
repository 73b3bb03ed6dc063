#!/usr/bin/env python3
"""Reads the run paths of every ELF file we build, in the build tree and installed, and fails on
one that could make the dynamic loader search a directory that depends on where the program is
started from.

An empty entry ("a::b", a trailing ":") and an entry "." or "lib" are the current directory or
relative to it; "$ORIGIN/..." and absolute entries are fixed. DT_RPATH is not allowed at all: the
loader searches it before LD_LIBRARY_PATH, so a person could no longer put another device library in
front of ours. The three programs carry exactly the run path of their private device library.

Usage: run_paths_test.py BUILD_DIR PROGRAM...
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

PROGRAM_RUNPATH = "$ORIGIN/../lib/kelvora"
# Built by CMake for itself, never run by a person.
SKIPPED_DIRECTORIES = {"CMakeFiles", "_CPack_Packages"}


def elf_files(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = [name for name in subdirectories if name not in SKIPPED_DIRECTORIES]
        for name in files:
            path = pathlib.Path(directory, name)
            if path.is_symlink() or not path.is_file():
                continue
            with open(path, "rb") as file:
                if file.read(4) == b"\x7fELF":
                    yield path


def run_paths(path):
    """{"RPATH": [entries], "RUNPATH": [entries]} as the dynamic section holds them."""
    out = subprocess.run(["readelf", "-d", "-W", str(path)], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    found = {}
    for tag, value in re.findall(r"\((RPATH|RUNPATH)\)\s+Library \w+: \[(.*)\]$", out, re.M):
        found.setdefault(tag, []).extend(value.split(":"))
    return found


def unsafe_entry(entry):
    """Why a run-path entry depends on the current directory, or None."""
    if entry == "":
        return "an empty entry (the current directory)"
    if not (entry.startswith("/") or re.match(r"^\$(ORIGIN|\{ORIGIN\})(/|$)", entry)):
        return "a relative entry"
    if "." in entry.split("/"):
        return "a '.' in the entry"
    return None


def check_tree(root, programs):
    faults = []
    count = 0
    for path in elf_files(root):
        count += 1
        found = run_paths(path)
        name = path.relative_to(root)
        if "RPATH" in found:
            faults.append(f"{name}: DT_RPATH {':'.join(found['RPATH'])} (comes before "
                          "LD_LIBRARY_PATH; link with --enable-new-dtags)")
        runpath = ":".join(found.get("RUNPATH", []))
        for entry in found.get("RUNPATH", []):
            reason = unsafe_entry(entry)
            if reason:
                faults.append(f"{name}: RUNPATH {runpath}: {entry!r} is {reason}")
        if path.name in programs and found.get("RUNPATH") != [PROGRAM_RUNPATH]:
            faults.append(f"{name}: RUNPATH {found.get('RUNPATH')}, expected {PROGRAM_RUNPATH}")
    missing = set(programs) - {path.name for path in elf_files(root)}
    faults += [f"{program} is not in {root}" for program in sorted(missing)]
    return count, faults


def main():
    build = pathlib.Path(sys.argv[1])
    programs = sys.argv[2:]
    faults = []
    with tempfile.TemporaryDirectory(prefix="kelvora-runpath-") as prefix:
        result = subprocess.run(["cmake", "--install", str(build), "--prefix", prefix],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            print("FAIL: cmake --install failed:\n" + result.stdout + result.stderr)
            return 1
        for tree, root in (("build tree", build), ("installed tree", pathlib.Path(prefix))):
            count, tree_faults = check_tree(root, programs)
            print(f"{tree}: {count} ELF files read")
            faults += [f"{tree}: {fault}" for fault in tree_faults]
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
