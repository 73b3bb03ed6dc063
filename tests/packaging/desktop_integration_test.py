#!/usr/bin/env python3
"""How the real programs meet the desktop (Linux): each window names its desktop entry and shows
our icon, a screen reader on the session's accessibility bus reads the label and presses the
button, and nothing the program started outlives it when there is no session bus."""

import configparser
import dbus
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
import kelvora_e2e as e2e  # noqa: E402

ENTRIES = pathlib.Path(__file__).resolve().parent.parent.parent / "packaging" / "linux"
PROGRAM_ENTRIES = {"Kelvora": "kelvora", "Kelvora minimiert": "kelvora-minimiert",
                   "Kelvora unsichtbar": "kelvora-unsichtbar"}


def entry(name):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRIES / f"{name}.desktop", encoding="utf-8")
    return parser["Desktop Entry"]


def processes_with(token):
    """The processes whose environment holds token: the program and whatever it started."""
    found = []
    for environ in pathlib.Path("/proc").glob("[0-9]*/environ"):
        try:
            if token.encode() in environ.read_bytes().split(b"\0"):
                found.append(int(environ.parent.name))
        except OSError:
            pass
    return found


class DesktopTest(e2e.ProgramTest):
    def test_each_window_names_its_entry_and_shows_the_icon(self):
        for program, name in PROGRAM_ENTRIES.items():
            with self.subTest(program=program):
                run = e2e.Program(self, program)
                window = run.wait_window()
                self.assertEqual(entry(name)["Icon"], "kelvora")
                wm_class = run.xprop(window, "WM_CLASS")
                self.assertIn(f'"{entry(name)["StartupWMClass"]}"', wm_class.split("=", 1)[1])
                # xprop draws each size; of our sizes it lists the first ones it has room for.
                sizes = {int(size) for size in
                         re.findall(r"Icon \((\d+) x \1\)", run.xprop(window, "_NET_WM_ICON"))}
                self.assertLessEqual({16, 128}, sizes)
                run.kill()

    @unittest.skipUnless(shutil.which("dbus-launch"), "no dbus-launch: no session bus to start")
    def test_nothing_it_started_outlives_it_without_a_session_bus(self):
        # As under our Xvfb: no session bus address, no per-user bus; dbus-launch is installed, so
        # libdbus would start a bus through X11 autolaunch.
        self.display.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        runtime = tempfile.mkdtemp(prefix="kelvora-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        token = f"KELVORA_TEST_RUN={uuid.uuid4()}"
        variable, value = token.split("=", 1)
        run = e2e.Program(self, extra_env={"XDG_RUNTIME_DIR": runtime, variable: value})
        window = run.wait_window()
        run.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh")
        run.close_window(window)
        self.assertEqual(run.wait_exit(), 0)
        survivors = {}
        for pid in processes_with(token):
            try:
                survivors[pid] = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(
                    b"\0", b" ").decode(errors="replace").strip()
                os.kill(pid, 9)
            except OSError:
                pass
        self.assertEqual(survivors, {}, "processes started by Kelvora outlived it")


class ScreenReaderTest(e2e.ProgramTest):
    """A screen reader's view: the session bus, the accessibility bus behind it, and what the
    program shows there."""

    def setUp(self):
        super().setUp()
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True,
                                  env=self.display.env)
        self.addCleanup(self.end_session, daemon)
        with daemon.stdout:
            address = daemon.stdout.readline().decode().strip()
        self.display.env["DBUS_SESSION_BUS_ADDRESS"] = address
        session = dbus.bus.BusConnection(address)
        # What a screen reader does at start: switch accessibility on, find the bus it is on.
        a11y = session.get_object("org.a11y.Bus", "/org/a11y/bus")
        a11y.Set("org.a11y.Status", "ScreenReaderEnabled", dbus.Boolean(True),
                 dbus_interface=dbus.PROPERTIES_IFACE)
        self.bus = dbus.bus.BusConnection(a11y.GetAddress(dbus_interface="org.a11y.Bus"))

    def end_session(self, daemon):
        # The session's daemon, and what it started for it (the accessibility bus), end together.
        try:
            os.killpg(daemon.pid, 15)
        except ProcessLookupError:
            pass
        daemon.wait(10)

    def node(self, reference):
        return self.bus.get_object(str(reference[0]), str(reference[1]))

    def describe(self, node):
        """(role, name, children) of one accessible object."""
        accessible = "org.a11y.atspi.Accessible"
        role = node.GetRoleName(dbus_interface=accessible)
        name = node.Get(accessible, "Name", dbus_interface=dbus.PROPERTIES_IFACE)
        return str(role), str(name), node.GetChildren(dbus_interface=accessible)

    def find(self, role, start):
        """The first object of a role below start, depth first."""
        pending = [start]
        while pending:
            node = pending.pop(0)
            found_role, _, children = self.describe(node)
            if found_role == role:
                return node
            pending += [self.node(child) for child in children]
        return None

    def application(self, name):
        root = self.bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for child in self.describe(root)[2]:
            if self.describe(self.node(child))[1] == name:
                return self.node(child)
        return None

    def test_reads_the_label_and_presses_the_button(self):
        run = e2e.Program(self)
        run.wait_window()
        run.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh")
        app = e2e.deadline_wait(lambda: self.application("Kelvora"), e2e.WAIT,
                                "Kelvora on the accessibility bus")
        label = self.find("label", app)
        button = self.find("push button", app)
        self.assertIsNotNone(label)
        self.assertIsNotNone(button)
        text = self.describe(label)[1]
        self.assertIn("IP is ", text)
        self.assertIn("Memory free: ", text)
        self.assertEqual(self.describe(button)[1], "Stop")

        button.DoAction(0, dbus_interface="org.a11y.atspi.Action")
        e2e.deadline_wait(lambda: self.describe(button)[1] == "Start", e2e.WAIT,
                          "the button to read Start")
        e2e.deadline_wait(lambda: self.describe(label)[1] == "", e2e.WAIT,
                          "the label to go blank")


if __name__ == "__main__":
    e2e.main()
