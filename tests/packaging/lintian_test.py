#!/usr/bin/env python3
"""Packs the Debian package and checks it with lintian: any error or warning fails, and so does
any note that a binary lacks Debian's hardening or carries what Debian strips.

Usage: lintian_test.py BUILD_DIR
"""
import pathlib
import re
import subprocess
import sys
import tempfile

from package_contents_test import pack

# Notes (I:) that fail the test as well.
FAILING_NOTES = re.compile(r"^hardening-|^binary-has-unneeded-section$")


def main():
    build = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="kelvora-lintian-") as out:
        package = pack(build, "DEB", out)
        result = subprocess.run(["lintian", "--pedantic", "--display-info",
                                 "--tag-display-limit", "0", str(package)],
                                capture_output=True, text=True, timeout=240)
    print(result.stdout + result.stderr)
    faults = []
    for kind, tag, item in re.findall(r"^([EWI]): kelvora[^:]*: (\S+)(?: \[(.*)\])?",
                                      result.stdout, re.M):
        if kind != "I" or FAILING_NOTES.search(tag):
            faults.append(f"{kind}: {tag} {item}")
    # lintian exits 1 for errors it reports and 2 when it could not check the package.
    if result.returncode not in (0, 1):
        faults.append(f"lintian failed with status {result.returncode}")
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
