#!/usr/bin/env python3
"""Packs the build tree with CPack and checks what the package holds.

Usage: package_contents_test.py BUILD_DIR DEB|ZIP PROGRAM...
PROGRAM are the file names of the programs that must be in it (none before they are built).
"""
import pathlib
import stat
import subprocess
import sys
import tempfile
import zipfile


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def pack(build, generator, out):
    result = subprocess.run(
        ["cpack", "-G", generator, "-B", out, "--config", str(build / "CPackConfig.cmake")],
        capture_output=True, text=True, timeout=240)
    if result.returncode != 0:
        fail("cpack failed:\n" + result.stdout + result.stderr)
    packages = sorted(pathlib.Path(out).glob("*.deb" if generator == "DEB" else "*.zip"))
    if len(packages) != 1:
        fail(f"expected one package in {out}, found {packages}")
    return packages[0]


def deb_entries(package):
    """Path -> mode string, as dpkg-deb lists them."""
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    entries = {}
    for line in listing.splitlines():
        fields = line.split(None, 5)
        name = fields[5].split(" -> ")[0]
        entries[name.rstrip("/")] = fields[0]
    return entries


def check_deb(package, programs):
    entries = deb_entries(package)
    expected = ["./usr/lib/kelvora/libiowkit.so.1", "./usr/lib/udev/rules.d/70-iowarrior.rules"]
    expected += [f"./usr/bin/{program}" for program in programs]
    if programs:
        expected += ["./usr/share/applications/kelvora.desktop",
                     "./usr/share/doc/kelvora/autostart/kelvora-minimiert.desktop",
                     "./usr/share/doc/kelvora/autostart/kelvora-unsichtbar.desktop"]
    for name in expected:
        if name not in entries:
            fail(f"{name} is not in the package; it holds:\n" + "\n".join(sorted(entries)))
    for name, mode in entries.items():
        if "iowkit" in name and name != "./usr/lib/kelvora/libiowkit.so.1":
            fail(f"another device library is installed: {name}")
        if name not in (".", "./usr") and not name.startswith("./usr/"):
            fail(f"{name} is outside /usr")
        if mode[0] != "l" and mode[8] == "w":
            fail(f"{name} is world-writable ({mode})")
    for program in programs:
        if entries[f"./usr/bin/{program}"][3] != "x":
            fail(f"{program} is not executable")
    fields = subprocess.run(["dpkg-deb", "-f", str(package), "Package", "Depends"],
                            capture_output=True, text=True, check=True, timeout=60).stdout
    if "Package: kelvora" not in fields or "libc6" not in fields:
        fail("the package name or its dependencies are missing:\n" + fields)
    if programs and "libqt6widgets6" not in fields:
        fail("the programs' Qt dependency is not declared:\n" + fields)


def check_zip(package, programs):
    with zipfile.ZipFile(package) as archive:
        names = [name for name in archive.namelist() if not name.endswith("/")]
    folders = {name.split("/")[0] for name in names}
    if len(folders) != 1:
        fail(f"expected one folder in the archive, found {sorted(folders)}")
    folder = folders.pop()
    expected = [f"{folder}/iowkit.dll"] + [f"{folder}/{program}.exe" for program in programs]
    for name in expected:
        if name not in names:
            fail(f"{name} is not in the archive; it holds:\n" + "\n".join(sorted(names)))
    for name in names:
        if "iowkit" in name and name != f"{folder}/iowkit.dll":
            fail(f"another device library is in the archive: {name}")


def main():
    build = pathlib.Path(sys.argv[1])
    generator = sys.argv[2]
    programs = sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="kelvora-package-") as out:
        package = pack(build, generator, out)
        (check_deb if generator == "DEB" else check_zip)(package, programs)
        print(f"{package.name}: contents as expected")


if __name__ == "__main__":
    main()
