"""Runs the real programs the way a person does: on a virtual X display with a window manager,
loading the emulated device library through the normal library search, and reads what they did
from the emulator's report log, its visible screen, the X window properties and the exit status.

Every wait has a deadline; every process started here is ended when a test finishes.

Each test gets an X server of its own, also when DISPLAY names one, so that parallel tests never
take each other's focus or cover each other's windows. Under wine each test also gets a wine
prefix and so a wine server of its own: the foreground window, the focus and the mouse capture are
the server's, and on one shared by parallel tests a click of one test is lost when another test's
window is activated between the button's press and its release.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest


def parse_arguments():
    """The test's command line; read when this module is imported, so that the test classes can
    be skipped by platform where they are defined. Returns the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--bin", required=True, help="folder of the three programs")
    parser.add_argument("--emulator", required=True, help="folder of the emulated device library")
    parser.add_argument("--own-library", help="folder of our own device library")
    parser.add_argument("--wine-run", help="the script that runs a Windows program under wine")
    parser.add_argument("--helpers", help="folder of the Windows test helpers")
    return parser.parse_known_args()


CONFIG, UNITTEST_ARGUMENTS = parse_arguments()

PROGRAMS = ["Kelvora", "Kelvora minimiert", "Kelvora unsichtbar"]
CAPTION = "LCD-Ausgabe"
OPEN_REPORTS = [
    "write 1 04 01 00 00 00 00 00 00 -> 8",
    "write 1 05 03 38 01 0C 00 00 00 -> 8",
    "write 1 05 01 0C 00 00 00 00 00 -> 8",
    "write 1 05 01 06 00 00 00 00 00 -> 8",
]
DISABLE_REPORT = "write 1 04 00 00 00 00 00 00 00 -> 8"
# One refresh: four lines of 20 cells, each a set-address report and four character reports.
REFRESH_REPORTS = 4 * 5
# The button's centre in the client area at 96 dpi (216, 136, 57 x 25).
BUTTON_CENTRE = (244, 148)
# The label's inside at 96 dpi (16, 16, 257 x 105), less its border.
LABEL_INSIDE = (18, 18, 253, 101)

# Seconds any one wait may take; wine starts slower.
WAIT = 90 if CONFIG.platform == "windows" else 30


def windows():
    return CONFIG.platform == "windows"


# The LCD's four lines after a refresh, each of its 20 cells, in any of their forms.
STATUS_LINES = (r".{20}", r"IP (?:is )?\d+\.\d+\.\d+\.\d+ *", r"Memory used: ?\d+(?:[.,]\d)?M? *",
                r"Memory free: ?\d+(?:[.,]\d)?M? *")


def shows_status(screen):
    """The screen when it shows a whole status, else None. The emulator replaces its screen file
    a few milliseconds after a burst of reports, so right after the log it may still show the
    LCD as the open left it."""
    whole = len(screen) == 4 and all(re.fullmatch(p, line) for p, line in zip(STATUS_LINES, screen))
    return screen if whole else None


def deadline_wait(condition, timeout, what):
    """Polls condition() until it returns something true; fails the test after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for "
                                 f"{what() if callable(what) else what}")
        time.sleep(0.1)


def run(args, env=None, timeout=20, check=True):
    """Runs a short helper command and returns its output."""
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class WindowManagerDidNotStart(AssertionError):
    """The window manager or compositor a test runs the programs on could not be started."""


class VirtualDisplay:
    """An Xvfb of its own, at 96 dpi, with a window manager (openbox unless told otherwise) managing
    its windows, so that no other test's window can take the focus or cover the button."""

    def __init__(self, window_manager=("openbox", "--sm-disable"), extra_env=None):
        read_fd, write_fd = os.pipe()
        # Without -noreset the server starts afresh whenever its last client goes: a look for the
        # window manager that ends before openbox has connected can cut openbox off as it starts.
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-screen", "0", "1280x1024x24",
             "-dpi", "96", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            end = time.monotonic() + 20
            while not number.endswith(b"\n") and time.monotonic() < end:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise AssertionError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name, **(extra_env or {}))
        self.env.pop("WAYLAND_DISPLAY", None)
        # Files of the display's own, gone with it.
        self.directory = tempfile.mkdtemp(prefix="kelvora-display-")
        self.wm_output = tempfile.TemporaryFile()
        command = list(window_manager)
        wm_name = os.path.basename(command[0])
        started = self.started_check(command, wm_name)
        self.wm = subprocess.Popen(command, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=self.wm_output)
        try:
            deadline_wait(started, 20, wm_name)
        except AssertionError as error:
            # Say why, and leave no server behind: a failed setUp runs no clean-ups.
            self.wm_output.seek(0)
            said = self.wm_output.read().decode(errors="replace").strip()
            state = "runs" if self.wm.poll() is None else f"ended with {self.wm.returncode}"
            self.stop()
            raise WindowManagerDidNotStart(
                f"{error} on {self.name} ({wm_name} {state}; it said {said[-2000:]!r})") from None

    def started_check(self, command, wm_name):
        """What tells that the window manager has started; may add to its command."""
        if wm_name == "openbox":
            # Openbox names its check window as soon as it has the screen, and only then loads its
            # configuration, theme and menus. What comes meanwhile (a program's map request, say)
            # it reads into a queue of its own that its main loop looks at only when the next event
            # comes: the window stays unmapped, and on a display with nothing else going on, for
            # good. Its startup command runs as it enters that loop.
            ready = os.path.join(self.directory, "openbox-ready")
            command += ["--startup", shlex.join(["touch", ready])]
            return lambda: os.path.exists(ready)
        return lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env, check=False)

    def stop(self):
        for process in (self.wm, self.xvfb):
            process.terminate()
        for process in (self.wm, self.xvfb):
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.wm_output.close()
        shutil.rmtree(self.directory, True)


class WinePrefix:
    """A wine prefix of the test's own, made by wine-run from the build's prefix (whose drive C: it
    shares), with a wine server of its own that is ended with the test."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "wineprefix")
        self.env = {"KELVORA_WINEPREFIX": self.path,
                    "KELVORA_WINEPREFIX_BASE": os.environ["KELVORA_WINEPREFIX"]}

    def stop(self):
        env = dict(os.environ, WINEPREFIX=self.path)
        run(["wineserver", "-k"], env, check=False)
        run(["wineserver", "-w"], env, timeout=WAIT, check=False)


class Program:
    """One run of one of the programs, in a folder of its own with the emulator's files. library:
    True for the emulated device library, a folder for the one there, False for none."""

    def __init__(self, test, name="Kelvora", device=None, library=True, extra_env=None,
                 wrapper=(), qt_plugins=None):
        self.test = test
        self.name = name
        self.display = test.display
        self.dir = tempfile.mkdtemp(prefix="kelvora-e2e-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.screen_path = os.path.join(self.dir, "screen.txt")
        self.log_path = os.path.join(self.dir, "iowkit.log")
        env = dict(self.display.env, IOWEMU_SCREEN=self.screen_path, IOWEMU_LOG=self.log_path,
                   LC_ALL="C.UTF-8")
        for variable in ("IOWEMU_DEVICE", "IOWEMU_UNPLUG_AFTER", "QT_QPA_PLATFORM"):
            env.pop(variable, None)
        if device:
            env["IOWEMU_DEVICE"] = device
        env.update(extra_env or {})
        if "ASAN_OPTIONS" in env:
            # The system libraries under Qt have no frame pointers: with the fast unwinder their
            # allocations' stacks can end before the library the leak suppressions name.
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        library_dir = CONFIG.emulator if library is True else library
        if windows():
            # The device library is only looked for in the program's own folder.
            self.program = os.path.join(self.dir, name + ".exe")
            shutil.copy(os.path.join(CONFIG.bin, name + ".exe"), self.program)
            if library:
                shutil.copy(os.path.join(library_dir, "iowkit.dll"), self.dir)
            command = [CONFIG.wine_run, self.program]
        elif qt_plugins:
            # A copy beside a qt.conf that has Qt look for its plugins in that folder alone (a
            # relative one is taken from the program's folder).
            os.mkdir(os.path.join(self.dir, "bin"))
            self.program = os.path.join(self.dir, "bin", name)
            shutil.copy(os.path.join(CONFIG.bin, name), self.program)
            with open(os.path.join(self.dir, "bin", "qt.conf"), "w") as conf:
                conf.write(f"[Paths]\nPlugins={qt_plugins}\n")
            env["LD_LIBRARY_PATH"] = CONFIG.emulator
            command = [self.program]
        elif library:
            self.program = os.path.join(CONFIG.bin, name)
            env["LD_LIBRARY_PATH"] = library_dir
            command = [self.program]
        else:
            # A copy outside the build tree: its RUNPATH ($ORIGIN/../lib/kelvora) finds no library.
            os.mkdir(os.path.join(self.dir, "bin"))
            self.program = os.path.join(self.dir, "bin", name)
            shutil.copy(os.path.join(CONFIG.bin, name), self.program)
            env.pop("LD_LIBRARY_PATH", None)
            command = [self.program]
        self.env = env
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr_file = open(self.stderr_path, "wb")
        # wrapper: a command that runs the program, given as its last arguments.
        self.process = subprocess.Popen([*wrapper, *command], env=env, cwd=self.dir,
                                        stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr_file,
                                        start_new_session=True)
        test.addCleanup(self.kill)

    # What happened on the device.
    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def wait_log(self, count, what="reports"):
        """Waits until the log has at least count lines, and returns it."""
        return deadline_wait(lambda: (lambda log: log if len(log) >= count else None)(self.log()),
                             WAIT, lambda: f"{count} lines of the device log ({what}); got "
                             f"{self.log()}; {self.state()}")

    def screen(self):
        try:
            with open(self.screen_path, encoding="utf-8", errors="replace") as screen:
                return screen.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def state(self):
        """What a failed wait says of the program: whether it runs, its windows, what it said."""
        code = self.process.poll()
        windows = self.windows_named("", pattern=".*")
        return (f"the program {'runs' if code is None else f'ended with status {code}'}, "
                f"{len(windows)} window(s) of its own, standard error: {self.stderr()!r}")

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as text:
            return text.read()

    # The program's windows, found by the process that owns them.
    def windows_named(self, title, pattern=None):
        """The program's windows titled exactly title, or whose title matches the pattern."""
        out = run(["xdotool", "search", "--all", "--pid", str(self.process.pid), "--name",
                   pattern or "^" + re.escape(title) + "$"], self.display.env, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title=CAPTION):
        def mapped_window():
            for window in self.windows_named(title):
                # Wine and Qt may keep unmapped helper windows of the same title.
                if "window state:" in run(["xprop", "-id", str(window), "WM_STATE"],
                                          self.display.env, check=False):
                    return window
            return None

        def windows_seen():
            # A window left unmapped is one that the window manager has not taken.
            states = []
            for window in self.windows_named(title):
                info = run(["xwininfo", "-id", str(window)], self.display.env, check=False)
                state = re.search(r"Map State: (\w+)", info)
                states.append(f"{window:#x} {state.group(1) if state else 'gone'}")
            return f"its windows of that title: {', '.join(states) or 'none'}"
        return deadline_wait(mapped_window, WAIT,
                             lambda: f"the window titled {title!r}; {windows_seen()}; "
                             f"{self.state()}")

    def xprop(self, window, *properties):
        return run(["xprop", "-id", str(window), *properties], self.display.env)

    def client_size(self, window):
        out = run(["xwininfo", "-id", str(window)], self.display.env)
        width = int(re.search(r"Width: (\d+)", out).group(1))
        height = int(re.search(r"Height: (\d+)", out).group(1))
        return width, height

    def click(self, window, x, y):
        env = self.display.env
        run(["xdotool", "windowactivate", "--sync", str(window)], env, check=False)
        run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], env)

    def dismiss(self, window):
        """Presses Return on a message box, again if it did not take the key (a box that has
        only just appeared may not have the focus yet), until the box is gone."""
        env = self.display.env

        def gone():
            return not self.running() or "window state: Normal" not in run(
                ["xprop", "-id", str(window), "WM_STATE"], env, check=False)

        end = time.monotonic() + WAIT
        while not gone():
            if time.monotonic() > end:
                raise AssertionError("the message box did not go on Return")
            run(["xdotool", "windowactivate", "--sync", str(window)], env, check=False)
            run(["xdotool", "key", "--clearmodifiers", "Return"], env, check=False)
            for _ in range(20):
                if gone():
                    break
                time.sleep(0.1)

    def restore(self, window):
        """Shows a window normally, as a click on its icon does, and waits until it is."""
        env = self.display.env
        run(["wmctrl", "-i", "-a", hex(window)], env)
        deadline_wait(lambda: "window state: Normal" in self.xprop(window, "WM_STATE"), WAIT,
                      "the window to be shown normally")

    def close_window(self, window):
        """Closes the window as its close button does: the window manager asks it to close."""
        run(["wmctrl", "-i", "-c", hex(window)], self.display.env)

    def colours(self, window, rect):
        """The number of distinct colours in a rectangle (x, y, width, height) of the window."""
        x, y, w, h = rect
        out = run(["import", "-window", str(window), "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                   "-format", "%k", "info:"], self.display.env)
        return int(out.strip())

    def windows_image(self):
        """The program's path as Windows sees its process image (wine's drive Z: is /)."""
        return "Z:" + self.program.replace("/", "\\")

    def program_window(self, action):
        """Runs the Windows helper on the program's windows; returns its output."""
        helper = os.path.join(CONFIG.helpers, "program_window.exe")
        result = subprocess.run([CONFIG.wine_run, helper, self.windows_image(), action],
                                env=self.display.env, capture_output=True, text=True,
                                timeout=WAIT)
        if result.returncode != 0:
            raise AssertionError(f"program_window {action} failed: {result.stderr.strip()}")
        return result.stdout

    def wait_exit(self, timeout=None):
        timeout = timeout or WAIT
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} did not end within {timeout} s")
        if "Sanitizer" in self.stderr():
            print(f"{self.name} (exit {code}):\n{self.stderr()[-4000:]}", file=sys.stderr)
        return code

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        self.stderr_file.close()


def log_is_open_then_refresh(test, log):
    """An open line, the four open reports, then one refresh, every write answered whole."""
    test.assertRegex(log[0], r"^open 0x[0-9A-F]+$")
    test.assertEqual(log[1:5], OPEN_REPORTS)
    refresh = log[5:5 + REFRESH_REPORTS]
    test.assertEqual(len(refresh), REFRESH_REPORTS, log)
    for line in refresh:
        test.assertRegex(line, r"^write 1 05 [0-9A-F]{2}( [0-9A-F]{2}){6} -> 8$")


def start_with_first_frame(test, name, **options):
    """Starts the program and waits for its open and its first refresh, and for the status on
    the LCD; returns the Program."""
    program = Program(test, name, **options)
    log_is_open_then_refresh(test, program.wait_log(5 + REFRESH_REPORTS))
    screen = deadline_wait(lambda: shows_status(program.screen()), WAIT, "the first LCD frame")
    test.assertEqual(screen[0], "Unbekanntes System".ljust(20), screen)
    return program


def end_the_normal_way(test, program):
    """Asks the program to end with SIGTERM: it ends with 0 and switches the LCD off."""
    program.process.terminate()
    test.assertEqual(program.wait_exit(), 0, program.stderr())
    test.assertEqual(program.log()[-2], DISABLE_REPORT)
    test.assertEqual(program.screen(), ["LCD off"])


class ProgramTest(unittest.TestCase):
    """A test with a virtual display of its own."""

    def setUp(self):
        self.display = VirtualDisplay()
        self.addCleanup(self.display.stop)
        if windows():
            directory = tempfile.mkdtemp(prefix="kelvora-e2e-wine-")
            self.addCleanup(shutil.rmtree, directory, True)
            prefix = WinePrefix(directory)
            self.addCleanup(prefix.stop)
            self.display.env.update(prefix.env)


def main():
    unittest.main(argv=[sys.argv[0], "-v", *UNITTEST_ARGUMENTS])
