#!/usr/bin/env python3
"""The Windows installer: its tables as msiinfo lists them, and installing, upgrading and removing
it under wine, in a wine prefix of the test's own whose drive C: no other test shares.

Both pack the build tree with CPack's External generator, as `cpack` does beside the ZIP. The
upgrade is tested with a second installer of a higher version built from the first one's files,
with a line added to README.txt so that its files can be told from the first one's.

Usage: msi_test.py --build BUILD_DIR --build-msi build_msi.cmake --upgrade-code GUID
                   --platform windows --bin BIN --emulator EMULATOR_DIR --wine-run WINE_RUN
                   [MsiTables | InstallUnderWine]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("--build", required=True)
parser.add_argument("--build-msi", required=True, help="the script that builds an installer")
parser.add_argument("--upgrade-code", required=True)
OPTIONS, sys.argv[1:] = parser.parse_known_args()
sys.path.insert(0, os.path.join(here, "..", "e2e"))
import kelvora_e2e as e2e  # noqa: E402 (reads the rest of the command line)

PROGRAMS = [name + ".exe" for name in e2e.PROGRAMS]
FILES = PROGRAMS + ["iowkit.dll", "README.txt", "LICENSE.txt"]
UPGRADE_CODE = "{" + OPTIONS.upgrade_code.upper() + "}"
# Windows Installer's own folder, which every Windows has; a new wine prefix gets it with the first
# installation, and it stays.
OWN_FOLDERS = {"windows/Installer"}
# Wine's menu builder would copy every shortcut an installation makes into the Linux desktop's
# menus, outside the prefix.
WINE_OVERRIDES = "mscoree,mshtml,winemenubuilder.exe="


def run(args, timeout=240, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def table(msi, name):
    """The rows of a table as dictionaries, by msiinfo export (names, types, keys, then rows)."""
    lines = run(["msiinfo", "export", msi, name]).split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def pack(out):
    """The build tree packed as cpack packs it; returns the installer."""
    run(["cpack", "-G", "External", "-B", out, "--config",
         os.path.join(OPTIONS.build, "CPackConfig.cmake")])
    installers = glob.glob(os.path.join(out, "*.msi"))
    if len(installers) != 1:
        raise AssertionError(f"expected one installer in {out}, found {installers}")
    return installers[0]


def squished(guid):
    """A GUID as Windows Installer writes it in its registry keys: each field's hex digits
    reversed, the last two fields byte by byte."""
    digits = guid.strip("{}").replace("-", "").upper()
    return (digits[0:8][::-1] + digits[8:12][::-1] + digits[12:16][::-1] +
            "".join(digits[i:i + 2][::-1] for i in range(16, 32, 2)))


def windows_path(path):
    """A Linux path as wine sees it through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class MsiTables(unittest.TestCase):
    """What makes the package per machine, upgradable and removable, read from its tables."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kelvora-msi-")
        cls.msi = pack(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_per_machine_product_with_its_version_and_upgrade_code(self):
        values = properties(self.msi)
        self.assertEqual(values.get("ALLUSERS"), "1")
        self.assertEqual(values.get("UpgradeCode"), UPGRADE_CODE)
        self.assertEqual(values.get("ProductName"), "Kelvora")
        version = re.search(r"kelvora-([0-9.]+)-windows-x64\.msi$", self.msi).group(1)
        self.assertEqual(values.get("ProductVersion"), version)
        self.assertIn(values.get("ARPPRODUCTICON"), [row["Name"] for row in table(self.msi, "Icon")])
        self.assertRegex(run(["msiinfo", "suminfo", self.msi]), r"Template: x64;")
        # Installing runs no code of its own, so nothing can end a program by force: its only
        # custom actions set a property (type 51).
        self.assertEqual({row["Type"] for row in table(self.msi, "CustomAction")}, {"51"})
        folders = {row["Directory"]: row for row in table(self.msi, "Directory")}
        self.assertEqual(folders["INSTALLDIR"]["Directory_Parent"], "ProgramFiles64Folder")
        self.assertEqual(folders["INSTALLDIR"]["DefaultDir"], "Kelvora")

    def test_every_earlier_version_and_this_one_is_replaced_and_a_later_one_kept(self):
        version = properties(self.msi)["ProductVersion"]
        rows = table(self.msi, "Upgrade")
        for row in rows:
            self.assertEqual(row["UpgradeCode"], UPGRADE_CODE)
        # 256 and 512: both bounds included; 2: only detect.
        replaced = [row for row in rows if row["Attributes"] == "768"]
        later = [row for row in rows if row["Attributes"] == "2"]
        self.assertEqual([(r["VersionMin"], r["VersionMax"]) for r in replaced], [("0.0.0", version)])
        self.assertEqual([(r["VersionMin"], r["VersionMax"]) for r in later], [(version, "")])
        secure = properties(self.msi)["SecureCustomProperties"].split(";")
        self.assertIn(replaced[0]["ActionProperty"], secure)
        self.assertIn("NOT " + later[0]["ActionProperty"],
                      [row["Condition"] for row in table(self.msi, "LaunchCondition")])
        sequence = {row["Action"]: int(row["Sequence"])
                    for row in table(self.msi, "InstallExecuteSequence")}
        # The old product goes before anything of the new one is installed.
        self.assertLess(sequence["RemoveExistingProducts"], sequence["InstallInitialize"])

    def test_every_component_has_a_key_path_of_its_own(self):
        files = {row["File"]: row for row in table(self.msi, "File")}
        values = {row["Registry"]: row for row in table(self.msi, "Registry")}
        components = table(self.msi, "Component")
        self.assertEqual(sorted(row["FileName"] for row in files.values()), sorted(FILES))
        for component in components:
            with self.subTest(component["Component"]):
                attributes = int(component["Attributes"])
                self.assertTrue(attributes & 256, "not a 64-bit component")
                key = component["KeyPath"]
                if attributes & 4:
                    self.assertEqual(values[key]["Component_"], component["Component"])
                    self.assertEqual(values[key]["Root"], "2")  # HKEY_LOCAL_MACHINE
                else:
                    self.assertEqual(files[key]["Component_"], component["Component"])
        self.assertEqual(len({row["ComponentId"] for row in components}), len(components))

    def test_start_at_login_is_a_feature_off_unless_asked_for(self):
        shortcuts = {row["Directory_"]: row for row in table(self.msi, "Shortcut")}
        self.assertEqual(sorted(shortcuts), ["ProgramMenuFolder", "StartupFolder"])
        self.assertEqual(shortcuts["ProgramMenuFolder"]["Target"], "[#Kelvora.exe]")
        self.assertEqual(shortcuts["ProgramMenuFolder"]["Name"], "Kelvora")
        startup = shortcuts["StartupFolder"]
        self.assertEqual(startup["Target"], "[#Kelvora_unsichtbar.exe]")
        features = {row["Feature"]: row for row in table(self.msi, "Feature")}
        owners = [row["Feature_"] for row in table(self.msi, "FeatureComponents")
                  if row["Component_"] == startup["Component_"]]
        self.assertEqual(len(owners), 1)
        self.assertGreater(int(features[owners[0]]["Level"]), 1)  # INSTALLLEVEL is 1
        conditions = [row["Condition"] for row in table(self.msi, "Condition")
                      if row["Feature_"] == owners[0] and row["Level"] == "1"]
        self.assertEqual(len(conditions), 1)
        # The property of that condition is set in the execution, before the features' levels are
        # settled, from AUTOSTART and what an earlier version chose.
        setters = {row["Action"]: row for row in table(self.msi, "CustomAction")
                   if row["Source"] == conditions[0]}
        sequence = {row["Action"]: row for row in table(self.msi, "InstallExecuteSequence")}
        decision = [sequence[action] for action in setters if action in sequence]
        self.assertEqual(len(decision), 1)
        self.assertLess(int(decision[0]["Sequence"]), int(sequence["CostFinalize"]["Sequence"]))
        self.assertLess(int(sequence["AppSearch"]["Sequence"]), int(decision[0]["Sequence"]))
        self.assertTrue(decision[0]["Condition"].startswith("AUTOSTART=1 OR "), decision[0])
        for feature, row in features.items():
            if feature != owners[0]:
                self.assertEqual(row["Level"], "1", feature)

        # The choice reaches the elevated part of an installation, and an upgrade finds the
        # earlier one in the value that is the feature's key path.
        self.assertIn("AUTOSTART", properties(self.msi)["SecureCustomProperties"].split(";"))
        key_path = {row["Component"]: row["KeyPath"]
                    for row in table(self.msi, "Component")}[startup["Component_"]]
        value = {row["Registry"]: row for row in table(self.msi, "Registry")}[key_path]
        self.assertEqual(value["Value"], "1")
        locators = {row["Signature_"]: row for row in table(self.msi, "RegLocator")}
        found = [row["Property"] for row in table(self.msi, "AppSearch")
                 if [locators[row["Signature_"]][name] for name in ("Root", "Key", "Name")] ==
                 [value[name] for name in ("Root", "Key", "Name")]]
        self.assertEqual(len(found), 1)
        self.assertIn(found[0], decision[0]["Condition"])
        locator = [row for row in locators.values() if row["Name"] == value["Name"]][0]
        self.assertEqual(int(locator["Type"]), 2 | 16)  # the raw value, in the 64-bit view


def read_registry(prefix):
    """The prefix's registry as wine saved it: {(file, key): {name: value as written}}."""
    keys = {}
    for name in ("system.reg", "user.reg"):
        current = None
        with open(os.path.join(prefix, name), encoding="utf-8", errors="replace") as text:
            for line in text:
                if line.startswith("["):
                    key = line[1:line.rindex("]")].replace("\\\\", "\\")
                    current = keys.setdefault((name, key), {})
                elif current is not None and line.startswith('"'):
                    match = re.match(r'"((?:[^"\\]|\\.)*)"=(.*)', line.rstrip("\n"))
                    if match:
                        value = match.group(2)
                        if value.startswith('"') and value.endswith('"'):
                            value = value[1:-1].replace("\\\\", "\\").replace('\\"', '"')
                        current[match.group(1)] = value
    return keys


class InstallUnderWine(unittest.TestCase):
    """Installations, silent and through the dialog, upgrades and uninstalls with wine's msiexec,
    each test starting and ending with nothing of Kelvora in the prefix."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kelvora-msi-wine-")
        try:
            cls.msi = pack(os.path.join(cls.dir, "package"))
            # Packed again: the same version under a product code of its own.
            cls.rebuilt_msi = pack(os.path.join(cls.dir, "package-again"))
            cls.version = properties(cls.msi)["ProductVersion"]
            cls.next_version, cls.next_msi = cls.build_next_version()
            cls.display = e2e.VirtualDisplay()
        except BaseException:
            shutil.rmtree(cls.dir, True)
            raise
        cls.prefix = os.path.join(cls.dir, "wineprefix")
        cls.env = dict(cls.display.env, KELVORA_WINEPREFIX=cls.prefix,
                       WINEDLLOVERRIDES=WINE_OVERRIDES)
        cls.env.pop("KELVORA_WINEPREFIX_BASE", None)
        try:
            # A new prefix, and what it holds before anything is installed.
            run([e2e.CONFIG.wine_run, "cmd", "/c", "exit"], env=cls.env)
            cls.end_server()
            cls.pristine = cls.drive_c()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.end_server()
        cls.display.stop()
        shutil.rmtree(cls.dir, True)

    @classmethod
    def build_next_version(cls):
        """The first installer's files, README.txt with a line more, as the next version."""
        files = os.path.join(cls.dir, "files")
        run(["msiextract", "-C", files, cls.msi])
        cls.files = os.path.join(files, "Kelvora")
        tree = os.path.join(cls.dir, "next-files")
        shutil.copytree(cls.files, tree)
        with open(os.path.join(tree, "README.txt"), "a", newline="\r\n") as readme:
            readme.write("This is the next version.\n")
        fields = (cls.version.split(".") + ["0", "0"])[:3]
        fields[2] = str(int(fields[2]) + 1)
        version = ".".join(fields)
        msi = os.path.join(cls.dir, "next", f"kelvora-{version}-windows-x64.msi")
        os.makedirs(os.path.dirname(msi))
        run(["cmake", f"-DFILES={tree}", f"-DVERSION={version}",
             f"-DUPGRADE_CODE={OPTIONS.upgrade_code}", f"-DOUTPUT={msi}", "-P",
             OPTIONS.build_msi])
        return version, msi

    @classmethod
    def end_server(cls):
        """Ends the prefix's wine server, which writes the registry to its files."""
        env = dict(os.environ, WINEPREFIX=cls.prefix)
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, capture_output=True, timeout=60)

    @classmethod
    def drive_c(cls):
        """Every file and folder on drive C:, relative to it."""
        root = os.path.join(cls.prefix, "drive_c")
        found = set()
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found

    def setUp(self):
        self.addCleanup(self.remove_every_kelvora)

    # Running msiexec.
    def msiexec(self, *arguments, log=None):
        """Runs msiexec quietly; returns its exit code. log names a verbose log to write."""
        command = [e2e.CONFIG.wine_run, "msiexec", *arguments, "/qn"]
        if log:
            command += ["/l*v", windows_path(log)]
        return subprocess.run(command, env=self.env, capture_output=True, timeout=240,
                              cwd=self.dir).returncode

    def install(self, msi, *options):
        """Installs quietly; returns the folders the installer chose, by property name."""
        log = os.path.join(self.dir, "install.log")
        if self.msiexec("/i", windows_path(msi), *options, log=log) != 0:
            with open(log, encoding="utf-8", errors="replace") as text:
                said = text.read().splitlines()[-30:]
            self.fail(f"msiexec /i {os.path.basename(msi)} {' '.join(options)} failed; the end of "
                      "its log:\n" + "\n".join(said))
        return self.chosen_folders(log)

    def chosen_folders(self, log):
        """The folders an installation chose, by property name, from its log. Read, not assumed:
        wine gives a per-machine installation the user's Start menu and Startup folder where
        Windows gives those of all users."""
        with open(log, encoding="utf-8", errors="replace") as text:
            said = text.read()
        folders = {}
        for name in ("INSTALLDIR", "ProgramMenuFolder", "StartupFolder"):
            match = re.search(r"^Property\(S\): " + name + r" = (.*?)\\?$", said, re.M)
            self.assertIsNotNone(match, f"{name} is not in the installer's log")
            folders[name] = self.unix_path(match.group(1))
        return folders

    def uninstall(self, product):
        self.assertEqual(self.msiexec("/x", product), 0, f"msiexec /x {product} failed")

    def remove_every_kelvora(self):
        """Uninstalls whatever a failed test left installed."""
        for product in self.products():
            self.msiexec("/x", product)
        self.end_server()

    def unix_path(self, path):
        drive, rest = path.split(":", 1)
        self.assertEqual(drive.upper(), "C", path)
        return os.path.join(self.prefix, "drive_c", *[part for part in rest.split("\\") if part])

    # What the prefix holds.
    def products(self):
        """The product codes installed with Kelvora's upgrade code."""
        self.end_server()
        key = "Software\\Classes\\Installer\\UpgradeCodes\\" + squished(UPGRADE_CODE)
        return ["{%s-%s-%s-%s-%s}" % (g[0:8], g[8:12], g[12:16], g[16:20], g[20:32])
                for g in (squished(name) for name in
                          read_registry(self.prefix).get(("system.reg", key), {}))]

    def uninstall_entry(self, product):
        return read_registry(self.prefix).get(
            ("system.reg", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product))

    def assert_installed(self, folders, version, readme_line=None):
        """One Kelvora, of this version, with its files and its uninstall entry and icon."""
        products = self.products()
        self.assertEqual(len(products), 1, products)
        entry = self.uninstall_entry(products[0])
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry.get("DisplayName"), "Kelvora")
        self.assertEqual(entry.get("DisplayVersion"), version)
        self.assertEqual(entry.get("Publisher"), "Kelvora")
        entries = [key for (_, key), values in read_registry(self.prefix).items()
                   if "\\Uninstall\\" in key and values.get("DisplayName") == "Kelvora"]
        self.assertEqual(len(entries), 1, entries)

        # The icon, as Windows Installer registers it for the list of programs.
        advertised = read_registry(self.prefix)[
            ("system.reg", "Software\\Classes\\Installer\\Products\\" + squished(products[0]))]
        icon = self.unix_path(advertised["ProductIcon"])
        with open(icon, "rb") as cached, \
                open(os.path.join(here, "..", "..", "packaging", "icons", "kelvora.ico"),
                     "rb") as shipped:
            self.assertEqual(cached.read(), shipped.read())

        self.assertEqual(sorted(os.listdir(folders["INSTALLDIR"])), sorted(FILES))
        with open(os.path.join(folders["INSTALLDIR"], "README.txt"), encoding="utf-8") as readme:
            text = readme.read()
        self.assertIn(f"Kelvora {self.version} for Windows", text)
        if readme_line:
            self.assertIn(readme_line, text)
        self.assert_shortcut(os.path.join(folders["ProgramMenuFolder"], "Kelvora.lnk"),
                             folders["INSTALLDIR"], "Kelvora.exe")
        return products[0]

    def assert_shortcut(self, link, folder, program):
        self.assertTrue(os.path.isfile(link), f"no shortcut {link}")
        with open(link, "rb") as data:
            contents = data.read()
        target = "C:" + os.path.join(folder, program)[len(os.path.join(self.prefix, "drive_c")):]
        target = target.replace("/", "\\")
        self.assertTrue(target.encode("utf-16-le") in contents or target.encode() in contents,
                        f"{link} does not point to {target}")

    def assert_nothing_left(self, products):
        """Nothing of Kelvora on drive C: or in the registry, as before the first install."""
        self.assertEqual(self.products(), [])
        left = sorted(path for path in self.drive_c() - self.pristine
                      if path not in OWN_FOLDERS)
        self.assertEqual(left, [], "left on drive C:")
        names = ["kelvora", UPGRADE_CODE.lower(), squished(UPGRADE_CODE).lower()]
        for product in products:
            names += [product.lower(), squished(product).lower()]
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(self.prefix, name), encoding="utf-8",
                      errors="replace") as text:
                for number, line in enumerate(text, 1):
                    lowered = line.lower()
                    hits = [word for word in names if word in lowered]
                    self.assertEqual(hits, [], f"left in {name}, line {number}: {line.strip()}")

    def run_installed_on_emulator(self, folder):
        """Starts the installed Kelvora.exe with the emulated device library in place of the
        installed one, as another library can take its place; waits for the status on the LCD,
        then asks it to close and puts the installed library back."""
        library = os.path.join(folder, "iowkit.dll")
        with open(library, "rb") as data:
            installed = data.read()
        shutil.copy(os.path.join(e2e.CONFIG.emulator, "iowkit.dll"), library)
        screen = os.path.join(self.dir, "screen.txt")
        log = os.path.join(self.dir, "iowkit.log")
        env = dict(self.env, IOWEMU_SCREEN=screen, IOWEMU_LOG=log, LC_ALL="C.UTF-8")
        for variable in ("IOWEMU_DEVICE", "IOWEMU_UNPLUG_AFTER"):
            env.pop(variable, None)
        program = "C:\\Program Files\\Kelvora\\Kelvora.exe"
        process = subprocess.Popen([e2e.CONFIG.wine_run, program], env=env, cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            def lines(path):
                try:
                    with open(path, encoding="utf-8", errors="replace") as text:
                        return text.read().split("\n")[:-1]
                except FileNotFoundError:
                    return []
            e2e.deadline_wait(lambda: e2e.shows_status(lines(screen)), e2e.WAIT,
                              "the status on the LCD")
            # Asked, not made to: its window closes the normal way.
            subprocess.run([e2e.CONFIG.wine_run, "taskkill", "/IM", "Kelvora.exe"], env=env,
                           capture_output=True, timeout=60)
            self.assertEqual(process.wait(e2e.WAIT), 0, process.stderr.read())
            self.assertEqual(lines(log)[-2], e2e.DISABLE_REPORT)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, 9)
                process.wait()
            process.stderr.close()
            with open(library, "wb") as data:
                data.write(installed)

    def test_silent_install_runs_and_uninstall_leaves_nothing(self):
        folders = self.install(self.msi)
        self.assertEqual(os.path.normpath(folders["INSTALLDIR"]),
                         os.path.join(self.prefix, "drive_c", "Program Files", "Kelvora"))
        product = self.assert_installed(folders, self.version)
        for name in FILES:
            with open(os.path.join(folders["INSTALLDIR"], name), "rb") as installed, \
                    open(os.path.join(self.files, name), "rb") as packed:
                self.assertEqual(installed.read(), packed.read(), name)
        self.assertFalse(os.path.exists(os.path.join(folders["StartupFolder"],
                                                     "Kelvora unsichtbar.lnk")))
        self.run_installed_on_emulator(folders["INSTALLDIR"])

        self.uninstall(product)
        self.assertFalse(os.path.exists(folders["INSTALLDIR"]))
        self.assert_nothing_left([product])

    def test_autostart_adds_the_startup_shortcut_and_uninstall_removes_it(self):
        folders = self.install(self.msi, "AUTOSTART=1")
        product = self.assert_installed(folders, self.version)
        shortcut = os.path.join(folders["StartupFolder"], "Kelvora unsichtbar.lnk")
        self.assert_shortcut(shortcut, folders["INSTALLDIR"], "Kelvora unsichtbar.exe")
        # Changed later by the feature's name, as the README tells administrators.
        self.install(self.msi, "REMOVE=Autostart")
        self.assertFalse(os.path.exists(shortcut))
        self.install(self.msi, "ADDLOCAL=Autostart")
        self.assert_shortcut(shortcut, folders["INSTALLDIR"], "Kelvora unsichtbar.exe")
        self.uninstall(product)
        self.assert_nothing_left([product])

    def test_the_dialog_offers_start_at_login_and_an_upgrade_can_turn_it_off(self):
        # Off at first: pressed once, the check box chooses it.
        folders = self.install_in_dialog(self.msi, self.version, toggle=True)
        first = self.assert_installed(folders, self.version)
        shortcut = os.path.join(folders["StartupFolder"], "Kelvora unsichtbar.lnk")
        self.assert_shortcut(shortcut, folders["INSTALLDIR"], "Kelvora unsichtbar.exe")
        # On as before in the upgrade's dialog: pressed once, it is off.
        folders = self.install_in_dialog(self.next_msi, self.next_version, toggle=True)
        second = self.assert_installed(folders, self.next_version, "This is the next version.")
        self.assertFalse(os.path.exists(shortcut))
        self.uninstall(second)
        self.assert_nothing_left([first, second])

    def install_in_dialog(self, msi, version, toggle):
        """Installs as a person does: in the installer's dialog, the check box pressed or not,
        then Install, then Finish. Returns the folders the installation chose."""
        log = os.path.join(self.dir, "dialog.log")
        process = subprocess.Popen(
            [e2e.CONFIG.wine_run, "msiexec", "/i", windows_path(msi), "/l*v", windows_path(log)],
            env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            title = f"Kelvora {version}"
            choice = self.wait_dialog(title)
            # The check box has the focus, the Install button is the default.
            if toggle:
                self.press(choice, "space")
            self.press(choice, "Return")
            finished = self.wait_dialog(title, other_than=choice)
            # Finish, again should the dialog still be there a while later.
            end = time.monotonic() + e2e.WAIT
            while self.shown(finished):
                self.assertLess(time.monotonic(), end, "the dialog at the end did not go")
                self.press(finished, "Return")
                for _ in range(50):
                    if not self.shown(finished):
                        break
                    time.sleep(0.1)
            self.assertEqual(process.wait(e2e.WAIT), 0)
        finally:
            if process.poll() is None:
                os.killpg(process.pid, 9)
                process.wait()
        return self.chosen_folders(log)

    def shown(self, window):
        return "window state: Normal" in e2e.run(["xprop", "-id", str(window), "WM_STATE"],
                                                 self.display.env, check=False)

    def wait_dialog(self, title, other_than=None):
        """The shown window of that title (not other_than)."""
        def dialog():
            found = e2e.run(["xdotool", "search", "--name", "^" + re.escape(title) + "$"],
                            self.display.env, check=False).split()
            return next((window for window in map(int, found)
                         if window != other_than and self.shown(window)), None)
        return e2e.deadline_wait(dialog, e2e.WAIT, f"the dialog {title!r}")

    def press(self, window, key):
        """Presses a key in the window once it is the active one (not at all once it is gone)."""
        env = self.display.env
        e2e.run(["xdotool", "windowactivate", "--sync", str(window)], env, check=False)
        e2e.deadline_wait(lambda: not self.shown(window) or e2e.run(
            ["xdotool", "getactivewindow"], env, check=False).strip() == str(window),
            e2e.WAIT, "the dialog to become the active window")
        if self.shown(window):
            e2e.run(["xdotool", "key", "--clearmodifiers", key], env)

    def test_another_build_of_the_same_version_replaces_it(self):
        first = self.assert_installed(self.install(self.msi), self.version)
        second = self.assert_installed(self.install(self.rebuilt_msi), self.version)
        self.assertNotEqual(first, second)
        self.uninstall(second)
        self.assert_nothing_left([first, second])

    def test_a_higher_version_replaces_the_lower_and_keeps_the_choice(self):
        folders = self.install(self.msi, "AUTOSTART=1")
        first = self.assert_installed(folders, self.version)

        folders = self.install(self.next_msi)
        second = self.assert_installed(folders, self.next_version, "This is the next version.")
        self.assertNotEqual(first, second)
        self.assertIsNone(self.uninstall_entry(first))
        self.assert_shortcut(os.path.join(folders["StartupFolder"], "Kelvora unsichtbar.lnk"),
                             folders["INSTALLDIR"], "Kelvora unsichtbar.exe")

        # The lower one is refused over the higher, which stays as it was.
        self.assertNotEqual(self.msiexec("/i", windows_path(self.msi)), 0)
        self.assert_installed(folders, self.next_version, "This is the next version.")

        self.uninstall(second)
        self.assert_nothing_left([first, second])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *e2e.UNITTEST_ARGUMENTS])
