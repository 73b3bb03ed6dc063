#!/usr/bin/env python3
"""Packs the Debian package and checks it with lintian: any error fails, and so does any warning
but the ones we accept, listed here with the reason.

Usage: lintian_test.py BUILD_DIR
"""
import pathlib
import re
import subprocess
import sys
import tempfile

from package_contents_test import pack

ACCEPTED_WARNINGS = {
    # The manual pages of "Kelvora minimiert" and "Kelvora unsichtbar" name their program in the
    # NAME section, and lexgrog cannot read a name with a space; man finds them by file name.
    ("bad-whatis-entry", "usr/share/man/man1/Kelvora minimiert.1.gz"),
    ("bad-whatis-entry", "usr/share/man/man1/Kelvora unsichtbar.1.gz"),
}


def main():
    build = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="kelvora-lintian-") as out:
        package = pack(build, "DEB", out)
        result = subprocess.run(["lintian", "--pedantic", "--display-info",
                                 "--tag-display-limit", "0", str(package)],
                                capture_output=True, text=True, timeout=240)
    print(result.stdout + result.stderr)
    faults = []
    for kind, tag, item in re.findall(r"^([EW]): kelvora[^:]*: (\S+)(?: \[(.*)\])?", result.stdout,
                                      re.M):
        if kind == "E" or (tag, item) not in ACCEPTED_WARNINGS:
            faults.append(f"{kind}: {tag} {item}")
    # lintian exits 1 for errors it reports and 2 when it could not check the package.
    if result.returncode not in (0, 1):
        faults.append(f"lintian failed with status {result.returncode}")
    for fault in faults:
        print("FAIL:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
