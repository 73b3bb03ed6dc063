"""The programs on a Wayland compositor without an X server (weston's headless backend): each
starts in its own state as the compositor reports it, the LCD gets its first frame, and the
command the README gives ends `Kelvora unsichtbar` alone, the normal way. Without a compositor
or without Qt's Wayland plugin, the program says so.

What weston did comes from two of its own debug streams: the protocol log (`--logger-scopes`)
shows the order of the program's requests, and the scene graph (`weston-debug scene-graph`) lists
the windows in the compositor's visible layers. A minimised window is in none of them; because a
window that has not been mapped yet is in none either, the protocol log must also show that its
first frame was committed before it asked to be minimised.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import kelvora_e2e as e2e

SOCKET = "wayland-kelvora-test"
# The command the README gives for ending `Kelvora unsichtbar`, as pgrep/pkill arguments.
END_UNSICHTBAR = ["-f", "(^|/)Kelvora unsichtbar$"]


def toplevel_requests(requests, title):
    """What the client that made the window titled `title` asked of its toplevel and of the
    toplevel's surface, in order: "frame" for a commit of an attached buffer, "minimise" for
    set_minimized. `requests` are (client, request) pairs in the order they were sent, each
    request as libwayland writes it ("wl_surface@3.commit()"). None until that window exists."""
    surfaces, toplevels = {}, {}
    for client, request in requests:
        made = re.match(r"xdg_wm_base@\d+\.get_xdg_surface\(new id (xdg_surface@\d+), "
                        r"(wl_surface@\d+)\)", request)
        if made:
            surfaces[client, made.group(1)] = made.group(2)
        made = re.match(r"(xdg_surface@\d+)\.get_toplevel\(new id (xdg_toplevel@\d+)\)", request)
        if made and (client, made.group(1)) in surfaces:
            toplevels[client, made.group(2)] = surfaces[client, made.group(1)]
        titled = re.match(r"(xdg_toplevel@\d+)\.set_title\(\"(.*)\"\)", request)
        if titled and titled.group(2) == title and (client, titled.group(1)) in toplevels:
            return _requests_of(requests, client, titled.group(1),
                                toplevels[client, titled.group(1)])
    return None


def _requests_of(requests, client, toplevel, surface):
    seen, attached = [], False
    for who, request in requests:
        if who != client:
            continue
        if request.startswith(surface + ".attach("):
            attached = not request.startswith(surface + ".attach(nil")
        elif request == surface + ".commit()" and attached:
            seen.append("frame")
            attached = False
        elif request == toplevel + ".set_minimized()":
            seen.append("minimise")
    return seen


class Weston:
    """A headless weston of its own, with its own runtime folder and socket, in its own session
    so that the shell's helper programs go with it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kelvora-weston-")  # mode 0700, as Wayland wants
        self.log_path = os.path.join(self.dir, "weston.log")
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM")}
        env.update(XDG_RUNTIME_DIR=self.dir, WAYLAND_DISPLAY=SOCKET)
        self.env = env
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + SOCKET, "--idle-time=0",
             "--debug", "--logger-scopes=log,proto", "--log=" + self.log_path],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        e2e.deadline_wait(lambda: self.scene_graph() is not None, e2e.WAIT, "weston to start")

    def scene_graph(self):
        """Weston's scene graph as text, None while it cannot be read."""
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended ({self.process.returncode}): {self.log()[-2000:]}")
        try:
            result = subprocess.run(["weston-debug", "scene-graph"], env=self.env,
                                    capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 and "Layer" in result.stdout else None

    def shown_windows(self, pid):
        """The titles of the process's top-level windows in the visible layers."""
        return re.findall(rf"role xdg_toplevel, PID {pid}, surface ID \d+, "
                          r"top-level window '([^']*)'", self.scene_graph() or "")

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def toplevel_requests(self, title):
        """What the client that made the window titled `title` asked of it, as
        the module's `toplevel_requests` tells; None until that window exists."""
        return toplevel_requests(re.findall(r"\[proto\] client (\w+) rq (.*)", self.log()), title)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # the shell's helpers, if still there
        except ProcessLookupError:
            pass
        self.process.wait()
        shutil.rmtree(self.dir, True)


@unittest.skipIf(e2e.windows(), "Wayland is a Linux session")
class OnWeston(unittest.TestCase):
    def start_weston(self):
        self.display = Weston()  # what e2e.Program runs the programs on
        self.addCleanup(self.display.stop)
        return self.display

    def test_start_states(self):
        for name in e2e.PROGRAMS:
            with self.subTest(name):
                weston = self.start_weston()  # a fresh protocol log for each program
                program = e2e.start_with_first_frame(self, name)
                pid = program.process.pid
                if name == "Kelvora":
                    e2e.deadline_wait(lambda: e2e.CAPTION in weston.shown_windows(pid), e2e.WAIT,
                                      "the window in weston's scene graph")
                    self.assertNotIn("minimise", weston.toplevel_requests(e2e.CAPTION))
                else:
                    requests = e2e.deadline_wait(
                        lambda: (lambda r: r if r and "minimise" in r else None)(
                            weston.toplevel_requests(e2e.CAPTION)),
                        e2e.WAIT, "the request to minimise the window")
                    # Asked before its first frame, weston would show it all the same.
                    self.assertLess(requests.index("frame"), requests.index("minimise"), requests)
                    self.assertEqual(weston.shown_windows(pid), [])
                # The platform is chosen without a word about X11.
                self.assertEqual(program.stderr(), "")
                e2e.end_the_normal_way(self, program)

    def test_the_readme_command_ends_only_kelvora_unsichtbar(self):
        self.start_weston()
        programs = {name: e2e.start_with_first_frame(self, name) for name in e2e.PROGRAMS}
        # A command that only mentions the name is left alone; one started by the name without a
        # path, as the desktop entries do, is taken (a stand-in that waits on its input).
        mentions = self.stand_in([sys.executable, "-c", "import time; time.sleep(120)",
                                  "Kelvora unsichtbar"])
        by_name = self.stand_in(["Kelvora unsichtbar"], executable=sys.executable)
        # Only among this test's own processes: each was started in a session of its own.
        pids = [p.process.pid for p in programs.values()] + [mentions.pid, by_name.pid]
        run = ["-s", ",".join(map(str, pids)), *END_UNSICHTBAR]
        matched = subprocess.run(["pgrep", *run], capture_output=True, text=True, timeout=10)
        self.assertEqual(sorted(map(int, matched.stdout.split())),
                         sorted([programs["Kelvora unsichtbar"].process.pid, by_name.pid]))

        subprocess.run(["pkill", "-TERM", *run], check=True, timeout=10)
        self.assertEqual(by_name.wait(e2e.WAIT), -signal.SIGTERM)
        unsichtbar = programs.pop("Kelvora unsichtbar")
        self.assertEqual(unsichtbar.wait_exit(), 0, unsichtbar.stderr())
        self.assertEqual(unsichtbar.log()[-2], e2e.DISABLE_REPORT)
        self.assertEqual(unsichtbar.screen(), ["LCD off"])
        for program in programs.values():
            self.assertTrue(program.running(), program.name)
        self.assertIsNone(mentions.poll())

    def stand_in(self, command, **options):
        process = subprocess.Popen(command, stdin=subprocess.PIPE, start_new_session=True,
                                   **options)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdin.close)
        return process


class NoDisplay:
    """A session with neither an X server nor a Wayland compositor to reach."""

    def __init__(self, test):
        runtime = tempfile.mkdtemp(prefix="kelvora-no-display-")
        test.addCleanup(shutil.rmtree, runtime, True)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        self.env["XDG_RUNTIME_DIR"] = runtime


@unittest.skipIf(e2e.windows(), "Wayland is a Linux session")
class WithoutAPlatform(unittest.TestCase):
    """Without a platform Qt can show the window on, the program says why in one line, ends with
    status 1 and still switches the LCD off."""

    def test_says_why_in_one_line(self):
        cases = {
            "no compositor": (None, r'"wayland" did not start \(.+\)'),
            "no Wayland plugin": ("no-plugins-here",
                                  r'Qt\'s "wayland" platform plugin is not installed '
                                  r'\(on Debian and Ubuntu: qt6-wayland\)'),
        }
        for case, (plugins, reason) in cases.items():
            with self.subTest(case):
                self.display = NoDisplay(self)
                program = e2e.Program(self, qt_plugins=plugins)
                self.assertEqual(program.wait_exit(), 1, program.stderr())
                self.assertRegex(program.stderr(),
                                 rf"^Kelvora: cannot show its window: {reason}\n$")
                self.assertEqual(program.log()[-2], e2e.DISABLE_REPORT)
                self.assertEqual(program.screen(), ["LCD off"])


if __name__ == "__main__":
    e2e.main()
