#!/usr/bin/env python3
"""Packs the build tree with CPack and checks what the package holds: the programs, the device
library, the files that come with them, and no debug sections in any binary.

Usage: package_contents_test.py BUILD_DIR DEB|ZIP PROGRAM...
PROGRAM are the file names of the programs that must be in it (none before they are built).
"""
import os
import pathlib
import re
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


def debug_sections(binary):
    """The names of the debug sections in an ELF or PE file, as objdump lists them."""
    objdump = "x86_64-w64-mingw32-objdump" if binary.suffix in (".exe", ".dll") else "objdump"
    listing = subprocess.run([objdump, "-h", str(binary)], capture_output=True, text=True,
                             check=True, timeout=60).stdout
    return [fields[1] for fields in (line.split() for line in listing.splitlines())
            if len(fields) > 1 and fields[1].startswith((".debug", ".zdebug"))]


def check_stripped(root, binaries):
    for name in binaries:
        sections = debug_sections(pathlib.Path(root, name))
        if sections:
            fail(f"{name} is not stripped: {', '.join(sections)}")


def resource_types(binary):
    """The resource type IDs of a PE file (3 icon, 14 icon group, 16 version, 24 manifest)."""
    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)],
                             capture_output=True, text=True, check=True, timeout=60).stdout
    table = listing.split("The .rsrc Resource Directory section:", 1)[-1]
    # The type table's own entries; the name and language tables below each are indented further.
    return {int(value, 16) for value in re.findall(r"^[0-9a-f]+   Entry: ID: (0x[0-9a-f]+)", table,
                                                   re.M)}


def check_windows_resources(root, programs):
    for program in programs:
        if not {14, 16} <= resource_types(pathlib.Path(root, f"{program}.exe")):
            fail(f"{program}.exe lacks its icon or version information")
    library = pathlib.Path(root, "iowkit.dll")
    data = library.read_bytes()
    for key, value in (("ProductName", "Kelvora"),
                       ("FileDescription", "Kelvora IO-Warrior device library")):
        # The key, its terminator and padding to four bytes, the value, in UTF-16.
        pattern = (re.escape(key.encode("utf-16-le")) + b"(?:\0\0)+" +
                   re.escape(value.encode("utf-16-le")) + b"\0\0")
        if not re.search(pattern, data):
            fail(f"iowkit.dll has no version information {key} {value!r}")


def check_hints(library, document_of):
    """Every line of the device library that sends the user to a document, as (FILE, "SECTION"),
    names a file that is in the package and a section heading that is in that file."""
    hints = set(re.findall(rb'\(([\x20-\x7e]+?), "([\x20\x21\x23-\x7e]+)"\)', library.read_bytes()))
    hints = {(hint, section) for hint, section in hints if not re.search(rb'[(),"]', hint)}
    if not hints:
        fail(f"{library.name} sends the user to no document: the check found nothing to check")
    for hint, section in sorted(hints):
        document = document_of(hint.decode())
        if not document.is_file():
            fail(f"{library.name} points to {hint.decode()}, which the package does not have")
        headings = {line.lstrip("#").strip() for line in
                    document.read_text(encoding="utf-8", errors="replace").splitlines()}
        if section.decode() not in headings:
            fail(f"{library.name} points to the section {section.decode()!r} of "
                 f"{hint.decode()}, which has no such heading")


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
    expected = ["./usr/lib/kelvora/libiowkit.so.1", "./usr/lib/udev/rules.d/70-iowarrior.rules",
                "./usr/share/doc/kelvora/copyright", "./usr/share/doc/kelvora/changelog.gz",
                "./usr/share/doc/kelvora/README.md"]
    expected += [f"./usr/bin/{program}" for program in programs]
    expected += [f"./usr/share/man/man1/{program}.1.gz" for program in programs]
    if programs:
        expected += ["./usr/share/applications/kelvora.desktop",
                     "./usr/share/kelvora/autostart/kelvora-minimiert.desktop",
                     "./usr/share/kelvora/autostart/kelvora-unsichtbar.desktop",
                     "./usr/share/icons/hicolor/scalable/apps/kelvora.svg",
                     "./usr/share/icons/hicolor/48x48/apps/kelvora.png"]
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
    fields = subprocess.run(["dpkg-deb", "-f", str(package), "Package", "Depends",
                             "Recommends"],
                            capture_output=True, text=True, check=True, timeout=60).stdout
    if "Package: kelvora" not in fields or "libc6" not in fields:
        fail("the package name or its dependencies are missing:\n" + fields)
    if programs and "libqt6widgets6" not in fields:
        fail("the programs' Qt dependency is not declared:\n" + fields)
    if programs and "Recommends: qt6-wayland" not in fields:
        fail("Qt's Wayland platform is not recommended:\n" + fields)
    with tempfile.TemporaryDirectory(prefix="kelvora-deb-") as tree:
        subprocess.run(["dpkg-deb", "-x", str(package), tree], check=True, timeout=60)
        check_stripped(tree, ["usr/lib/kelvora/libiowkit.so.1"] +
                       [f"usr/bin/{program}" for program in programs])
        check_hints(pathlib.Path(tree, "usr/lib/kelvora/libiowkit.so.1"),
                    lambda hint: pathlib.Path(tree, hint.lstrip("/")))


def check_zip(package, programs):
    with zipfile.ZipFile(package) as archive, \
            tempfile.TemporaryDirectory(prefix="kelvora-zip-") as tree:
        names = [name for name in archive.namelist() if not name.endswith("/")]
        folders = {name.split("/")[0] for name in names}
        if len(folders) != 1:
            fail(f"expected one folder in the archive, found {sorted(folders)}")
        folder = folders.pop()
        binaries = ["iowkit.dll"] + [f"{program}.exe" for program in programs]
        for name in binaries + ["README.txt", "LICENSE.txt"]:
            if f"{folder}/{name}" not in names:
                fail(f"{name} is not in the archive; it holds:\n" + "\n".join(sorted(names)))
        for name in names:
            if "iowkit" in name and name != f"{folder}/iowkit.dll":
                fail(f"another device library is in the archive: {name}")
            if name.endswith((".exe", ".dll")) and name.split("/", 1)[1] not in binaries:
                fail(f"a binary we do not ship is in the archive: {name}")
        archive.extractall(tree)
        check_stripped(os.path.join(tree, folder), binaries)
        # "README.txt beside Kelvora.exe": the file in the folder.
        check_hints(pathlib.Path(tree, folder, "iowkit.dll"),
                    lambda hint: pathlib.Path(tree, folder, hint.split()[0]))
        check_windows_resources(os.path.join(tree, folder), programs)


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
