"""The three programs on one of the window managers and compositors that people use, each started
headless as a test of its own (--desktop NAME): every program gets its start state, reads as the
desktop itself sees it, writes its first frame to the LCD, says nothing on standard error, and
ends the normal way on SIGTERM, switching the LCD off.

Where each desktop's view comes from: on X11 (also XWayland) the window's WM_STATE and
_NET_WM_STATE and the root's _NET_CLIENT_LIST; kwin's own list of windows through its scripting
interface on the session bus; sway's tree (`swaymsg -t get_tree`); weston's scene graph. On native
Wayland no compositor here tells whether it minimised a window, so the requests the program sent
(libwayland's WAYLAND_DEBUG trace on its standard error) must show that it asked to be minimised
after its first frame, when compositors take the request.

A desktop that cannot be started on this machine (not installed, or it ends or fails to come up)
makes the test a skipped one, with the reason, and the run ends with status 77.
"""

import argparse
import json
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import kelvora_e2e as e2e  # noqa: E402 (reads the end-to-end tests' arguments)
import wayland_test  # noqa: E402

SKIPPED_STATUS = 77

# What a person sees of each program: whether the window is on screen, and whether it has a
# taskbar button (None: the desktop's view does not tell).
SHOWN = (True, True)
MINIMISED = (False, True)
HIDDEN = (False, False)
X11_STATES = {"Kelvora": SHOWN, "Kelvora minimiert": MINIMISED, "Kelvora unsichtbar": HIDDEN}
# Wayland gives a program no way to keep off the taskbar.
WAYLAND_STATES = {"Kelvora": SHOWN, "Kelvora minimiert": MINIMISED,
                  "Kelvora unsichtbar": MINIMISED}


class CannotStart(Exception):
    """The desktop cannot be started here; the message says why."""


def need(program):
    if shutil.which(program) is None:
        raise CannotStart(f"{program} is not installed")


def private_directory(test, prefix, owner=None):
    """A folder of mode 0700, removed with the test; owned by `owner` (a uid) if given."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, True)
    if owner is not None:
        os.chown(path, owner, owner)
    return path


def ended_or_said(process, log_path):
    """Why a desktop process did not come up, for a skip's reason."""
    state = "runs" if process.poll() is None else f"ended with {process.returncode}"
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            said = log.read()[-1500:].strip()
    except FileNotFoundError:
        said = ""
    return f"{state}; it said {said!r}"


def wait_for(condition, timeout, what, process, log_path):
    """Polls condition() until it returns something true, and returns that; raises CannotStart
    once the process has ended or timeout seconds have passed."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if process.poll() is not None or time.monotonic() > end:
            raise CannotStart(f"{what} did not come up ({ended_or_said(process, log_path)})")
        time.sleep(0.1)


def stop_process(process):
    """Ends a desktop process started in a session of its own, with whatever it started."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


def start_process(test, command, env, log_path):
    """Starts a desktop process in a session of its own, its output to log_path; ended with the
    test."""
    with open(log_path, "wb") as log:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    test.addCleanup(stop_process, process)
    return process


def session_bus(test, directory):
    """A session bus of the test's own; returns its address."""
    need("dbus-daemon")
    log_path = os.path.join(directory, "dbus.log")
    address_path = os.path.join(directory, "dbus.address")
    with open(address_path, "wb") as address, open(log_path, "wb") as log:
        process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdin=subprocess.DEVNULL, stdout=address, stderr=log,
                                   start_new_session=True)
    test.addCleanup(stop_process, process)

    def address():
        with open(address_path) as text:
            line = text.readline()
        return line.strip() if line.endswith("\n") else None
    return wait_for(address, 20, "the session bus", process, log_path)


def environment_of_children(directory):
    """A script that writes its environment to a file, for the desktop to start as it starts a
    program of the session (given "keep", it then waits for ever), and a function that waits for
    that file and returns the environment."""
    path = os.path.join(directory, "session.env")
    script = os.path.join(directory, "session")
    with open(script, "w") as text:
        text.write(f"#!/bin/sh\nenv -0 > {shlex.quote(path)}.tmp && "
                   f"mv {shlex.quote(path)}.tmp {shlex.quote(path)}\n"
                   '[ "$1" = keep ] && exec sleep infinity\nexit 0\n')
    os.chmod(script, 0o755)

    def read(process, log_path):
        def environment():
            if not os.path.exists(path):
                return None
            with open(path, "rb") as text:
                pairs = text.read().decode(errors="replace").split("\0")
            return dict(pair.split("=", 1) for pair in pairs if "=" in pair)
        return wait_for(environment, e2e.WAIT, "the desktop's session", process, log_path)
    return script, read


def clean_environment(**extra):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY",
                          "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK")}
    env.update(extra)
    return env


def x_display_of(children, process, log_path):
    """The parts of the desktop's session that an X client needs, once its window manager runs."""
    env = {"DISPLAY": children["DISPLAY"]}
    if children.get("XAUTHORITY"):
        env["XAUTHORITY"] = children["XAUTHORITY"]
    x_env = dict(os.environ, **env)
    wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
             e2e.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], x_env, check=False),
             e2e.WAIT, "its X window manager", process, log_path)
    return env


# The desktops' own views of the programs' windows: each maps a program (an e2e.Program) to
# (on screen, has a taskbar button), or to None while the desktop has not taken its window in.

class X11View:
    def __init__(self, env):
        self.env = env

    def __call__(self, program):
        pid = program.process.pid
        windows = [int(w) for w in e2e.run(["xdotool", "search", "--all", "--pid", str(pid),
                                            "--name", f"^{e2e.CAPTION}$"], self.env,
                                           check=False).split()]
        managed = e2e.run(["xprop", "-root", "_NET_CLIENT_LIST"], self.env, check=False)
        listed = {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", managed)}
        for window in windows:
            state = e2e.run(["xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE"], self.env,
                            check=False)
            if window not in listed or "window state:" not in state:
                continue
            iconic = "window state: Iconic" in state
            if iconic != ("_NET_WM_STATE_HIDDEN" in state):
                return None  # between the two: mutter marks a window hidden before minimising it
            return not iconic, "_NET_WM_STATE_SKIP_TASKBAR" not in state
        return None


class KWinView:
    """KWin's list of windows, read by a script that it runs and that prints into its log."""

    def __init__(self, env, log, directory):
        self.env = env
        self.log = log  # returns kwin's output so far
        self.directory = directory
        self.runs = 0
        self.windows = {}

    def refresh(self):
        self.runs += 1
        token = f"kelvora-{os.getpid()}-{self.runs}"
        script = os.path.join(self.directory, token + ".js")
        with open(script, "w") as text:
            text.write("for (const c of workspace.clientList()) {\n"
                       "  print(TOKEN + ' ' + JSON.stringify({pid: c.pid, minimized: c.minimized,\n"
                       "      skipTaskbar: c.skipTaskbar, caption: c.caption}));\n"
                       "}\n"
                       "print(TOKEN + ' end');\n".replace("TOKEN", json.dumps(token)))
        loaded = self.call("/Scripting", "org.kde.kwin.Scripting.loadScript",
                           "string:" + script, "string:" + token)
        number = re.search(r"int32 (\d+)", loaded).group(1)
        self.call("/" + number, "org.kde.kwin.Script.run")
        end = time.monotonic() + e2e.WAIT
        while f"js: {token} end" not in self.log():
            if time.monotonic() > end or f"{token}.js:" in self.log():
                raise AssertionError(f"kwin did not run its script: {self.log()[-2000:]}")
            time.sleep(0.05)
        self.call("/Scripting", "org.kde.kwin.Scripting.unloadScript", "string:" + token)
        self.windows = {}
        for line in re.findall(rf"js: {token} (\{{.*\}})", self.log()):
            window = json.loads(line)
            if window["caption"].startswith(e2e.CAPTION):  # kwin numbers windows of one title
                self.windows[window["pid"]] = (not window["minimized"], not window["skipTaskbar"])

    def call(self, path, method, *arguments):
        return e2e.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", path,
                        method, *arguments], self.env)

    def __call__(self, program):
        return self.windows.get(program.process.pid)


class SwayView:
    def __init__(self, env):
        self.env = env

    def __call__(self, program):
        pid = program.process.pid
        tree = json.loads(e2e.run(["swaymsg", "-t", "get_tree"], self.env))

        def find(node):
            if node.get("pid") == pid and node.get("name") == e2e.CAPTION:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        window = find(tree)
        # Sway has no taskbar of its own to show a button in.
        return None if window is None else (window["visible"], None)


class WestonView:
    def __init__(self, weston):
        self.weston = weston

    def __call__(self, program):
        if wayland_requests(program) is None:
            return None  # no window yet: not in the scene graph either
        return e2e.CAPTION in self.weston.shown_windows(program.process.pid), None


def wayland_trace(program):
    """The requests the program sent, from libwayland's trace on its standard error."""
    return re.findall(r"^\[ *\d+\.\d+\] +-> (.*)$", program.stderr(), re.MULTILINE)


def wayland_requests(program):
    """What the program asked of its window's toplevel: "frame" and "minimise" in order."""
    return wayland_test.toplevel_requests([("", r) for r in wayland_trace(program)], e2e.CAPTION)


def without_wayland_trace(text):
    return "".join(line for line in text.splitlines(keepends=True)
                   if not re.match(r"\[ *\d+\.\d+\] ", line))


class Desktop:
    """A started desktop: the environment its programs get, its views, the states it gives."""

    def __init__(self, env, views, states, native_wayland=False):
        self.env = env
        self.views = views
        self.states = states
        self.native_wayland = native_wayland
        if native_wayland:
            self.env = dict(env, WAYLAND_DEBUG="client")


def x11_window_manager(command, **extra_env):
    """One of the X11 window managers, on an Xvfb of its own."""
    def start(test):
        need(command[0])
        directory = private_directory(test, "kelvora-desktop-")
        env = {"XDG_RUNTIME_DIR": directory, **extra_env}
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(test, directory)
        try:
            display = e2e.VirtualDisplay(command, env)
        except e2e.WindowManagerDidNotStart as error:
            raise CannotStart(str(error)) from None
        test.addCleanup(display.stop)
        views = [X11View(display.env)]
        if command[0] == "kwin_x11":
            def log():
                # Read without moving the offset that kwin_x11 writes at: the file is shared.
                fd = display.wm_output.fileno()
                return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")
            views.append(KWinView(display.env, log, directory))
        return Desktop(display.env, views, X11_STATES)
    return start


def log_reader(path):
    def read():
        with open(path, encoding="utf-8", errors="replace") as log:
            return log.read()
    return read


def compositor_session(test, name, command, xwayland, **compositor_env):
    """Starts a Wayland compositor that starts the session script itself: `command(directory,
    session)` gives its command line. Returns the programs' environment (with the compositor's
    XWayland if asked for), the compositor's folder and the path of its log."""
    if xwayland:
        need("Xwayland")
    directory = private_directory(test, f"kelvora-{name}-")
    env = clean_environment(XDG_RUNTIME_DIR=directory, **compositor_env)
    env["DBUS_SESSION_BUS_ADDRESS"] = session_bus(test, directory)
    session, read_children = environment_of_children(directory)
    log_path = os.path.join(directory, name + ".log")
    process = start_process(test, command(directory, session), env, log_path)
    children = read_children(process, log_path)
    for variable in compositor_env:
        env.pop(variable)
    env["WAYLAND_DISPLAY"] = children["WAYLAND_DISPLAY"]
    if xwayland:
        env.update(x_display_of(children, process, log_path))
    return env, directory, log_path


def mutter(xwayland):
    """Mutter's headless Wayland display server, with its own XWayland or without."""
    def command(directory, session):
        line = ["mutter", "--headless", "--wayland", "--wayland-display=wayland-kelvora",
                "--virtual-monitor", "1280x1024"]
        if not xwayland:
            line.append("--no-x11")
        # Mutter ends with the program it started, so that one stays.
        return line + ["--", session, "keep"]

    def start(test):
        need("mutter")
        env, _, _ = compositor_session(test, "mutter", command, xwayland)
        if xwayland:
            return Desktop(env, [X11View(env)], X11_STATES)
        # Mutter tells nobody here what it did with a native window: the requests must say it.
        return Desktop(env, [], WAYLAND_STATES, native_wayland=True)
    return start


def kwin_wayland(xwayland):
    """KWin's Wayland compositor on its virtual output, with XWayland or without."""
    def command(directory, session):
        # The packaged binary carries a file capability (CAP_SYS_RESOURCE), which a container that
        # lacks it refuses to execute; a copy has none.
        binary = os.path.join(directory, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), binary)
        line = [binary, "--virtual", "--socket", "wayland-kelvora", "--width", "1280", "--height",
                "1024"]
        if xwayland:
            line.append("--xwayland")
        return line + [session]

    def start(test):
        need("kwin_wayland")
        # Without a GPU, painting with QPainter costs less than OpenGL on a software rasteriser.
        env, directory, log_path = compositor_session(test, "kwin", command, xwayland,
                                                      KWIN_COMPOSE="Q")
        kwin = KWinView(env, log_reader(log_path), directory)
        if xwayland:
            return Desktop(env, [X11View(env), kwin], X11_STATES)
        return Desktop(env, [kwin], WAYLAND_STATES, native_wayland=True)
    return start


def weston(test):
    need("weston")
    try:
        display = wayland_test.Weston()
    except AssertionError as error:
        raise CannotStart(str(error)) from None
    test.addCleanup(display.stop)
    return Desktop(display.env, [WestonView(display)], WAYLAND_STATES, native_wayland=True)


NOBODY = 65534


def sway(xwayland):
    """Sway on wlroots' headless backend. Sway refuses to run as root, so then it runs as nobody,
    and lets root's programs onto its XWayland."""
    def start(test):
        need("sway")
        need("swaymsg")
        if xwayland:
            need("Xwayland")
            need("xhost")
        as_root = os.geteuid() == 0
        owner = NOBODY if as_root else None
        directory = private_directory(test, "kelvora-sway-", owner)
        session, read_children = environment_of_children(directory)
        if xwayland and as_root:
            session = f"xhost +si:localuser:root > /dev/null && {shlex.quote(session)}"
        config = os.path.join(directory, "config")
        with open(config, "w") as text:
            text.write(f"xwayland {'enable' if xwayland else 'disable'}\nexec {session}\n")
        env = clean_environment(XDG_RUNTIME_DIR=directory, HOME=directory, WLR_BACKENDS="headless",
                                WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        command = ["sway", "-c", config]
        if as_root:
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                       *command]
        log_path = os.path.join(directory, "sway.log")
        process = start_process(test, command, env, log_path)
        children = read_children(process, log_path)
        # The programs run in a folder of their own, the compositor's socket named by its path.
        programs = private_directory(test, "kelvora-sway-programs-")
        env = clean_environment(XDG_RUNTIME_DIR=programs,
                                WAYLAND_DISPLAY=os.path.join(directory,
                                                             children["WAYLAND_DISPLAY"]))
        view = SwayView(dict(os.environ, SWAYSOCK=children["SWAYSOCK"]))
        if not xwayland:
            return Desktop(env, [view], dict.fromkeys(e2e.PROGRAMS, SHOWN), native_wayland=True)
        env.update(x_display_of(children, process, log_path))
        # Sway shows every window. It has no taskbar, and its X window manager drops the
        # skip-taskbar state that `Kelvora unsichtbar` asks for.
        return Desktop(env, [X11View(env), view], dict.fromkeys(e2e.PROGRAMS, (True, None)))
    return start


DESKTOPS = {
    "openbox": x11_window_manager(["openbox", "--sm-disable"]),
    "xfwm4": x11_window_manager(["xfwm4", "--replace", "--sm-client-disable"]),
    # Without a GPU kwin_x11 would composite with OpenGL on a software rasteriser.
    "kwin_x11": x11_window_manager(["kwin_x11", "--replace"], KWIN_COMPOSE="N"),
    "mutter_x11": x11_window_manager(["mutter", "--x11", "--replace", "--sm-disable"]),
    "mutter_xwayland": mutter(xwayland=True),
    "mutter_wayland": mutter(xwayland=False),
    "kwin_xwayland": kwin_wayland(xwayland=True),
    "kwin_wayland": kwin_wayland(xwayland=False),
    "weston": weston,
    "sway_xwayland": sway(xwayland=True),
    "sway_wayland": sway(xwayland=False),
}


def parse_desktop():
    parser = argparse.ArgumentParser()
    parser.add_argument("--desktop", choices=sorted(DESKTOPS), required=True)
    return parser.parse_known_args(e2e.UNITTEST_ARGUMENTS)[0].desktop


DESKTOP = parse_desktop()


@unittest.skipIf(e2e.windows(), "these are Linux desktops")
class OnDesktop(unittest.TestCase):
    def test_start_states(self):
        try:
            desktop = DESKTOPS[DESKTOP](self)
        except CannotStart as reason:
            self.skipTest(f"{DESKTOP} cannot start here: {reason}")
        self.display = desktop  # what e2e.Program runs the programs on
        programs = {name: e2e.start_with_first_frame(self, name) for name in e2e.PROGRAMS}

        def states():
            for view in desktop.views:
                if isinstance(view, KWinView):
                    view.refresh()
            return {name: [view(program) for view in desktop.views]
                    for name, program in programs.items()}

        def as_expected(seen):
            return all(state is not None and all(
                want is None or got is None or want == got
                for want, got in zip(desktop.states[name], state))
                for name, views in seen.items() for state in views)

        seen = {}

        def settled():
            seen.update(states())
            return as_expected(seen)
        try:
            e2e.deadline_wait(settled, e2e.WAIT, "the start states")
        except AssertionError:
            raise self.failureException(
                f"on {DESKTOP}, expected (on screen, taskbar button) {desktop.states}, "
                f"the desktop shows {seen} after {e2e.WAIT} s") from None
        print(f"{DESKTOP}: {seen}", file=sys.stderr)
        if desktop.native_wayland:
            for name, program in programs.items():
                # The first frame, and for a window that starts minimised the request after it.
                wanted = "frame" if name == "Kelvora" else "minimise"
                requests = e2e.deadline_wait(
                    lambda: (lambda r: r if r and wanted in r else None)(wayland_requests(program)),
                    e2e.WAIT, f"{name}'s {wanted}")
                if name == "Kelvora":
                    self.assertNotIn("minimise", requests, name)
                else:
                    # Asked before its first frame, compositors show the window all the same.
                    self.assertLess(requests.index("frame"), requests.index("minimise"), name)
        # Once more: a desktop that undoes a state (mutter showing a window it was to minimise)
        # does so while taking the window in.
        self.assertTrue(as_expected(states()), f"on {DESKTOP}, the states changed: {states()}")

        for name, program in programs.items():
            with self.subTest(name):
                e2e.end_the_normal_way(self, program)
                said = program.stderr()
                self.assertEqual(without_wayland_trace(said) if desktop.native_wayland else said,
                                 "", name)


def main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(OnDesktop)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED_STATUS if result.skipped else 0)


if __name__ == "__main__":
    main()
