#!/usr/bin/env python3
"""What a status display costs the machine it runs on: Kelvora on the emulated device, and the
programs users would pick instead, measured in one run with nothing but /proc. The Windows build
is measured too, under wine, beside a trivial Win32 program of our own (bench/timer_label_win32.cpp)
that sets the text of a label like Kelvora's on the same 60 s timer.

For each system it reports:
  first frame   time from process start to the first complete frame of status text
  CPU           CPU time of all threads over the idle window, per minute (/proc/PID/task/*/schedstat)
  wake-ups      voluntary context switches of all threads in that window, per minute: the times
                the program itself went to sleep and was woken
  involuntary   involuntary context switches, per minute: the times the scheduler took the CPU
                away, which grow with the machine's load and which no change of ours removes
  peak RSS      VmHWM
  unique        Private_Clean + Private_Dirty (smaps_rollup), the largest seen
  anon          Anonymous (smaps_rollup): private anonymous memory, the largest seen
A system of two processes (the LCD server and its client) is counted as their sum. Each windowed
program gets an X server of its own (Xvfb with openbox), whose cost over the same window is shown
as a row of its own; under wine each program gets a wine prefix and so a wine server of its own,
and wine's own processes (the server, the device and service processes) are a row of their own.

The idle window starts once the system has shown its first frame and settled (40 s), and lasts
--idle seconds. Kelvora refreshes once a minute, so a window of whole minutes holds as many refreshes as
minutes. --runs repeats the whole measurement, each run with freshly started programs, and every
figure is then the median of the runs with their range.
"""

import argparse
import fcntl
import json
import os
import platform
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The idle window starts this long after the first frame: start-up is over by then (Qt's X
# connection wakes once about 30 s after start, and wine programs start beside the others).
SETTLE_SECONDS = 40.0
FIRST_FRAME_TIMEOUT = 20.0

# What Kelvora must reach (first frame in ms, CPU ms and voluntary wake-ups per refresh minute,
# anon MiB), and the minimised program's wake-ups: it has no window to repaint.
TARGETS = {"first_frame_ms": 30.0, "cpu_ms_per_min": 2.0, "wakeups_per_min": 2.0, "anon_mib": 4.0}
MINIMISED_WAKEUPS_TARGET = 1.0
# Kelvora's CPU against the floor's (bench/floor.c) in the same run, X servers counted on both
# sides: (title, Kelvora's rows, the floor's rows, at most this many times).
FLOOR_RATIOS = [
    ("Kelvora minimiert / floor", ["Kelvora minimiert", "X server of Kelvora minimiert"], ["floor"], 2.0),
    ("Kelvora / floor, window", ["Kelvora", "X server of Kelvora"],
     ["floor, window", "X server of floor, window"], 2.5),
]


def boot_to_wall_offset():
    """Seconds to add to a CLOCK_BOOTTIME reading to get the wall clock."""
    return time.clock_gettime(time.CLOCK_REALTIME) - time.clock_gettime(time.CLOCK_BOOTTIME)


def process_start_time(pid):
    """When the process was started, on the wall clock, from field 22 of /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / CLOCK_TICKS + boot_to_wall_offset()


def read_file(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def task_counters(pid):
    """CPU nanoseconds, voluntary and involuntary context switches of every thread of a process,
    by thread id."""
    counters = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counters
    for tid in tids:
        schedstat = read_file(f"/proc/{pid}/task/{tid}/schedstat")
        status = read_file(f"/proc/{pid}/task/{tid}/status")
        if schedstat is None or status is None:
            continue
        voluntary = involuntary = 0
        for line in status.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                voluntary = int(line.split()[1])
            elif line.startswith("nonvoluntary_ctxt_switches:"):
                involuntary = int(line.split()[1])
        counters[tid] = (int(schedstat.split()[0]), voluntary, involuntary)
    return counters


def memory_kib(pid):
    """Peak resident, unique and private anonymous memory of a process, in KiB."""
    figures = {"hwm": 0, "unique": 0, "anon": 0}
    status = read_file(f"/proc/{pid}/status") or ""
    for line in status.splitlines():
        if line.startswith("VmHWM:"):
            figures["hwm"] = int(line.split()[1])
    rollup = read_file(f"/proc/{pid}/smaps_rollup") or ""
    for line in rollup.splitlines():
        key, _, rest = line.partition(":")
        if key in ("Private_Clean", "Private_Dirty"):
            figures["unique"] += int(rest.split()[0])
        elif key == "Anonymous":
            figures["anon"] = int(rest.split()[0])
    return figures


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_listening(port):
    """Whether something listens on the loopback port, read from /proc/net/tcp (no connection)."""
    table = read_file("/proc/net/tcp") or ""
    wanted = f"0100007F:{port:04X}"
    return any(len(f) > 3 and f[1] == wanted and f[3] == "0A" for f in (l.split() for l in table.splitlines()))


ESCAPE = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[=>78])")


class TerminalOutput:
    """Reads what a program writes to its pseudo-terminal and notes when a pattern first showed."""

    def __init__(self, master, pattern):
        self.master = master
        self.pattern = re.compile(pattern)
        self.text = b""
        self.shown_at = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 1.0)
                if not ready:
                    continue
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            now = time.time()
            if self.shown_at is None:
                # Only the plain text counts: drop escape sequences and carriage returns.
                self.text = (self.text + ESCAPE.sub(b"", data).replace(b"\r", b""))[-8192:]
                if self.pattern.search(self.text):
                    self.shown_at = now


def spawn_on_terminal(argv, env, cwd, rows=25, columns=80):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    spawned = time.time()
    process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                               start_new_session=True)
    os.close(slave)
    return process, master, spawned


def end_processes(processes):
    """Asks each process to end, then waits for it; one that does not within 10 s is killed."""
    processes = list(processes)
    for process in processes:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class System:
    """One system under measurement: its processes and when it showed its first frame."""

    name = ""
    note = ""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.started_at = None
        self.first_frame_at = None
        self.error = None

    def prepare(self):
        """What must be up before the system starts (a wine server); done for every system before
        any starts, so that the systems start together."""

    def start(self):
        raise NotImplementedError

    def poll_first_frame(self):
        """The wall-clock time of the first complete frame, once it has shown; None before."""
        return None

    def frame_measurable(self):
        return True

    def stop(self):
        end_processes(reversed(self.processes))

    def alive(self):
        return all(p.poll() is None for p in self.processes)

    def pids(self):
        return [p.pid for p in self.processes]

    def record_start(self, process, spawned):
        # The kernel's start time has tick resolution and is rounded down; the moment just before
        # the spawn is also a lower bound, so the later of the two is the closer one.
        started = max(process_start_time(process.pid), spawned)
        self.started_at = started if self.started_at is None else min(self.started_at, started)


class LcdServerAndClient(System):
    name = "LCDd + lcdproc"
    note = "text driver 20x4 on a pseudo-terminal, client shows memory"

    def start(self):
        port = free_port()
        driver_path = next((d for d in ("/usr/lib/x86_64-linux-gnu/lcdproc", "/usr/lib/lcdproc")
                            if os.path.isdir(d)), "/usr/lib/lcdproc")
        server_config = os.path.join(self.workdir, "LCDd.conf")
        with open(server_config, "w") as f:
            f.write(f"[server]\nDriverPath={driver_path}/\nDriver=text\nBind=127.0.0.1\nPort={port}\n"
                    "ReportLevel=2\nReportToSyslog=no\nForeground=yes\nServerScreen=no\n"
                    "[text]\nSize=20x4\n")
        client_config = os.path.join(self.workdir, "lcdproc.conf")
        screens = ["CPU", "Iface", "Load", "TimeDate", "About", "SMP-CPU", "OldTime", "BigClock",
                   "Uptime", "Battery", "CPUGraph", "ProcSize", "Disk", "MiniClock"]
        with open(client_config, "w") as f:
            f.write(f"[lcdproc]\nServer=127.0.0.1\nPort={port}\nReportToSyslog=false\nForeground=true\n")
            f.write("[Memory]\nActive=true\n")
            f.writelines(f"[{screen}]\nActive=false\n" for screen in screens)
        server, self.master, spawned = spawn_on_terminal(
            ["LCDd", "-f", "-c", server_config], dict(os.environ, TERM="xterm"), self.workdir)
        self.processes.append(server)
        self.record_start(server, spawned)
        # The memory screen is complete once its two figures are on it.
        self.output = TerminalOutput(self.master, rb"\d\S*\s+Totl.*\n[^\n]*\d\S*\s+Free")
        deadline = time.time() + FIRST_FRAME_TIMEOUT
        while not port_is_listening(port):
            if time.time() > deadline or server.poll() is not None:
                raise RuntimeError("LCDd did not start listening")
            time.sleep(0.002)
        client = subprocess.Popen(["lcdproc", "-f", "-c", client_config, "-s", "127.0.0.1", "-p", str(port)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, cwd=self.workdir)
        self.processes.append(client)

    def poll_first_frame(self):
        return self.output.shown_at


def lcd4linux_config(driver, interface):
    widgets = [
        ("OS", "uname('sysname').' '.uname('release')", "", "", ""),
        ("IP", f"netinfo::ipaddr('{interface}')", "IP is ", "", ""),
        ("Used", "(meminfo('MemTotal')-meminfo('MemAvailable'))/1024", "Memory used: ", "M", "1"),
        ("Free", "meminfo('MemAvailable')/1024", "Memory free: ", "M", "1"),
    ]
    text = f"Display Status {{\n    Driver '{driver}'\n    Size '20x4'\n}}\n"
    for name, expression, prefix, postfix, precision in widgets:
        text += (f"Widget {name} {{\n    class 'Text'\n    expression {expression}\n"
                 f"    prefix '{prefix}'\n    postfix '{postfix}'\n    width 20\n    align 'L'\n"
                 f"    update 60000\n")
        text += f"    precision {precision}\n" if precision else ""
        text += "}\n"
    text += "Layout Status {\n"
    for row, (name, *_) in enumerate(widgets, start=1):
        text += f"    Row{row} {{\n        Col1 '{name}'\n    }}\n"
    text += "}\nDisplay 'Status'\nLayout 'Status'\n"
    return text


def default_interface():
    """The interface of the default route, else the first one that is up and not loopback."""
    for line in (read_file("/proc/net/route") or "").splitlines()[1:]:
        fields = line.split()
        if len(fields) > 1 and fields[1] == "00000000":
            return fields[0]
    for name in sorted(os.listdir("/sys/class/net")):
        if name != "lo":
            return name
    return "lo"


class Lcd4Linux(System):
    def __init__(self, workdir, driver):
        super().__init__(workdir)
        self.driver = driver
        self.name = f"lcd4linux ({driver})"
        self.note = ("curses driver 20x4 on a pseudo-terminal" if driver == "Curses"
                     else "NULL driver (no output at all)")

    def start(self):
        config = os.path.join(self.workdir, f"lcd4linux-{self.driver}.conf")
        # lcd4linux refuses a configuration that others can read.
        fd = os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(lcd4linux_config(self.driver, default_interface()))
        argv = ["lcd4linux", "-F", "-q", "-f", config]
        env = dict(os.environ, TERM="xterm")
        if self.driver == "Curses":
            process, self.master, spawned = spawn_on_terminal(argv, env, self.workdir)
            self.output = TerminalOutput(self.master, rb"free:\s*[\d.]+\s*M")
        else:
            spawned = time.time()
            process = subprocess.Popen(argv, env=env, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.record_start(process, spawned)

    def frame_measurable(self):
        return self.driver == "Curses"

    def poll_first_frame(self):
        return self.output.shown_at if self.driver == "Curses" else None


# What the X server's RESOURCE_MANAGER holds for every program measured: the screen's dpi, as a
# desktop sets it.
RESOURCE_DATABASE = "Xft.dpi:\t96\n"


class VirtualDisplay:
    """An Xvfb of our own with openbox managing its windows, so a program's window needs no screen
    of the caller's, can be minimised as on a desktop, and its X server's cost is its alone."""

    def __init__(self):
        self.xvfb = None
        self.wm = None
        self.name = None

    def start(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.name)
        env.pop("WAYLAND_DISPLAY", None)
        # Not its check window: openbox names that before it loads its configuration and theme,
        # and a window mapped meanwhile can stay unmapped, which would be measured as shown. Its
        # startup command runs once it takes windows.
        ready_dir = tempfile.mkdtemp(prefix="kelvora-openbox-")
        ready = os.path.join(ready_dir, "ready")
        self.wm = subprocess.Popen(["openbox", "--sm-disable", "--startup", f"touch '{ready}'"],
                                   env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        try:
            while not os.path.exists(ready):
                if time.time() > deadline:
                    raise RuntimeError("openbox did not start")
                time.sleep(0.05)
        finally:
            shutil.rmtree(ready_dir, True)
        # A desktop session loads a resource database into the X server (Xft.dpi at least; Debian's
        # Xsession merges /etc/X11/Xresources). Without one, Xlib reads ~/.Xdefaults and
        # ~/.Xdefaults-HOST again on every XGetDefault, which wine's X11 driver calls on every
        # font it selects: a cost no desktop has, and more of it for more text drawn.
        subprocess.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                        RESOURCE_DATABASE], env=env, check=True)
        return self.name

    def stop(self):
        end_processes([p for p in (self.wm, self.xvfb) if p])


class Companion(System):
    """Processes that work for another system (its X server, wine's own processes), measured over
    that system's idle window and shown as a row of their own."""

    def __init__(self, workdir, owner, name, note):
        super().__init__(workdir)
        self.owner = owner
        self.name = name
        self.note = note

    def start(self):
        pass

    def stop(self):
        pass

    def frame_measurable(self):
        return False


class XServer(Companion):
    def __init__(self, workdir, owner, display):
        super().__init__(workdir, owner, f"X server of {owner.name}",
                         "the Xvfb its window is on (openbox not counted)")
        self.display = display

    def pids(self):
        return [self.display.xvfb.pid] if self.display.xvfb else []

    def alive(self):
        return bool(self.display.xvfb) and self.display.xvfb.poll() is None


def first_frame_in_log(path):
    """When the first complete frame was on the emulated device: the moment line 4's address
    report has been followed by its 20 characters. The log's modification time is then that of
    its last report."""
    text = read_file(path)
    if not text:
        return None
    after_last_line = None
    for line in text.splitlines():
        match = re.match(r"write\s+\d+\s+([0-9A-Fa-f ]+?)\s*->", line)
        if not match:
            continue
        report = bytes.fromhex(match.group(1).replace(" ", ""))
        if len(report) >= 3 and report[0] == 0x05 and report[1] == 0x01 and report[2] == 0xD4:
            after_last_line = 0
        elif after_last_line is not None and len(report) >= 2 and report[0] == 0x05 and report[1] & 0x80:
            after_last_line += report[1] & 0x7F
            if after_last_line >= 20:
                return os.stat(path).st_mtime_ns / 1e9
    return None


def filesystem_type(path):
    result = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", path], capture_output=True,
                            text=True)
    return result.stdout.strip() or "?"


class EmulatorOutputs:
    """Which outputs of the emulated device library are on: the report log always (the first
    frame is read from it), the screen file when asked for."""

    def __init__(self, workdir, tag, screen):
        self.log = os.path.join(workdir, f"{tag}-reports.log")
        self.screen = os.path.join(workdir, f"{tag}-screen.txt") if screen else None
        where = filesystem_type(workdir)
        self.description = (f"report log on ({where}), screen file "
                            f"{'on (' + where + ')' if screen else 'off'}")

    def clear(self):
        """Removes what an earlier run left, so a first frame is never read from its log."""
        for path in (self.log, self.screen):
            if path and os.path.exists(path):
                os.remove(path)

    def environment(self):
        self.clear()
        env = {"IOWEMU_LOG": self.log}
        if self.screen:
            env["IOWEMU_SCREEN"] = self.screen
        return env

    def describe(self):
        return self.description


class Kelvora(System):
    """The Linux program on the emulated device library, on a display of its own."""

    def __init__(self, workdir, program, emulator_dir, screen_file, name="Kelvora",
                 state="window shown"):
        super().__init__(workdir)
        self.name = name
        self.program = os.path.abspath(program)
        self.emulator_dir = os.path.abspath(emulator_dir)
        self.display = VirtualDisplay()
        self.outputs = EmulatorOutputs(workdir, re.sub(r"\W+", "-", name), screen_file)
        self.note = f"Qt 6 on Xvfb with openbox, {state}; emulator: {self.outputs.describe()}"
        self.companions = [XServer(workdir, self, self.display)]

    def start(self):
        env = dict(os.environ)
        for key in [k for k in env if k.startswith("IOWEMU_")]:
            del env[key]
        env.update({"DISPLAY": self.display.start(), "QT_QPA_PLATFORM": "xcb",
                    "LD_LIBRARY_PATH": self.emulator_dir, **self.outputs.environment()})
        env.pop("WAYLAND_DISPLAY", None)
        spawned = time.time()
        process = subprocess.Popen([self.program], env=env, cwd=self.workdir,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.record_start(process, spawned)

    def stop(self):
        super().stop()
        self.display.stop()

    def poll_first_frame(self):
        return first_frame_in_log(self.outputs.log)


class Floor(System):
    """bench/floor.c: one refresh's work once a minute and nothing else, on the same emulated
    device library; with a window, on a display of its own like Kelvora."""

    def __init__(self, workdir, program, emulator_dir, window):
        super().__init__(workdir)
        self.name = "floor, window" if window else "floor"
        self.program = os.path.abspath(program)
        self.emulator_dir = os.path.abspath(emulator_dir)
        self.window = window
        self.display = VirtualDisplay() if window else None
        self.outputs = EmulatorOutputs(workdir, re.sub(r"\W+", "-", self.name), False)
        self.note = ("plain xcb window on Xvfb with openbox" if window else "no window") + \
            f"; emulator: {self.outputs.describe()}"
        self.companions = [XServer(workdir, self, self.display)] if window else []

    def start(self):
        env = dict(os.environ)
        for key in [k for k in env if k.startswith("IOWEMU_")]:
            del env[key]
        env.update({"LD_LIBRARY_PATH": self.emulator_dir, **self.outputs.environment()})
        env.pop("WAYLAND_DISPLAY", None)
        argv = [self.program]
        if self.window:
            env["DISPLAY"] = self.display.start()
            argv.append("--window")
        else:
            env.pop("DISPLAY", None)
        spawned = time.time()
        process = subprocess.Popen(argv, env=env, cwd=self.workdir, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.record_start(process, spawned)

    def stop(self):
        super().stop()
        if self.display:
            self.display.stop()

    def frame_measurable(self):
        # Its first frame is no figure of interest: it is ready as soon as its reports are out.
        return False


def wine_environment(prefix, display):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               DISPLAY=display)
    for key in [k for k in env if k.startswith("IOWEMU_")]:
        del env[key]
    env.pop("WAYLAND_DISPLAY", None)
    return env


def prepare_wine_prefix(prefix):
    """Makes the wine prefix once; later runs reuse it, as a user's wine does."""
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return
    os.makedirs(prefix, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def processes_of_prefix(prefix, leave_out):
    """The processes that run in a wine prefix (the server and wine's own programs), but those
    left out."""
    wanted = f"WINEPREFIX={prefix}".encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in leave_out:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


class WineServices(Companion):
    def __init__(self, workdir, owner):
        super().__init__(workdir, owner, f"wine's processes for {owner.name}",
                         "wineserver, device and service processes of its prefix")
        self.found = []

    def pids(self):
        # Found once, when the window starts: the program's own process is not among them.
        if not self.found:
            self.found = processes_of_prefix(self.owner.prefix, set(self.owner.pids()))
        return self.found

    def alive(self):
        return True


class WineProgram(System):
    """A Windows program under wine, in a folder of its own (the device library is looked for
    only there), with a wine prefix and a display of its own. Wine's server is started first and
    kept, so the first frame is the program's own start, as on a desktop where wine already runs."""

    def __init__(self, workdir, name, note, program, prefix, extra_files=(), outputs=None):
        super().__init__(workdir)
        self.name = name
        self.program = os.path.abspath(program)
        self.prefix = os.path.abspath(prefix)
        self.extra_files = [os.path.abspath(f) for f in extra_files]
        self.outputs = outputs
        self.display = VirtualDisplay()
        self.note = note + (f"; emulator: {outputs.describe()}" if outputs else "")
        self.companions = [XServer(workdir, self, self.display), WineServices(workdir, self)]
        self.env = None

    def prepare(self):
        self.folder = os.path.join(self.workdir, re.sub(r"\W+", "-", self.name))
        os.makedirs(self.folder, exist_ok=True)
        for path in [self.program] + self.extra_files:
            shutil.copy(path, self.folder)
        self.env = wine_environment(self.prefix, self.display.start())
        if self.outputs:
            self.env.update(self.outputs.environment())
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # The first program of a server waits for wine's services; start them with a trivial one.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def start(self):
        folder = self.folder
        spawned = time.time()
        process = subprocess.Popen(["wine", os.path.join(folder, os.path.basename(self.program))],
                                   env=self.env, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.record_start(process, spawned)

    def stop(self):
        super().stop()
        if self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=30)
            self.env = None
        self.display.stop()

    def frame_measurable(self):
        return self.outputs is not None

    def poll_first_frame(self):
        return first_frame_in_log(self.outputs.log) if self.outputs else None


FIGURES = ["first_frame_ms", "cpu_ms_per_min", "wakeups_per_min", "involuntary_per_min", "hwm_mib",
           "unique_mib", "anon_mib"]


def expanded(systems):
    """The systems with their companions, each companion after its owner."""
    return [member for s in systems for member in [s] + getattr(s, "companions", [])]


def measure_once(systems, idle_seconds, sequential, settle_seconds=SETTLE_SECONDS):
    """Starts the systems (all at once, or one after another), and measures each one over its
    idle window; one result a system and a companion."""
    results = {}
    batches = [expanded([s]) for s in systems] if sequential else [expanded(systems)]
    for batch in batches:
        owners = [s for s in batch if not isinstance(s, Companion)]
        try:
            measure_batch(owners, batch, idle_seconds, settle_seconds, results)
        finally:
            for system in reversed(owners):
                system.stop()
    return [results[s.name] for s in expanded(systems)]


def measure_batch(owners, batch, idle_seconds, settle_seconds, results):
    for step in ("prepare", "start"):
        for system in owners:
            if system.error:
                continue
            try:
                getattr(system, step)()
            except Exception as error:  # a system that cannot start is reported, not fatal
                system.error = str(error)
    # First frames, and the start of each system's idle window.
    window_start = {}
    deadline = time.time() + FIRST_FRAME_TIMEOUT
    pending = [s for s in owners if not s.error]
    while pending and time.time() < deadline:
        for system in list(pending):
            shown = system.poll_first_frame()
            if shown is not None:
                system.first_frame_at = shown
            if shown is not None or (not system.frame_measurable()):
                pending.remove(system)
            elif not system.alive():
                system.error = "ended before its first frame"
                pending.remove(system)
        time.sleep(0.001)
    for system in pending:
        system.error = "no first frame within %d s" % FIRST_FRAME_TIMEOUT
    for system in owners:
        if not system.error:
            window_start[system] = max(system.first_frame_at or 0, system.started_at) + settle_seconds
    for system in batch:
        if isinstance(system, Companion):
            if system.owner in window_start:
                window_start[system] = window_start[system.owner]
            else:
                system.error = "its system did not run"
    # Idle windows: counters at the start and at the end, memory sampled all along.
    before, peak = {}, {s: {"hwm": 0, "unique": 0, "anon": 0} for s in window_start}
    end = {s: t + idle_seconds for s, t in window_start.items()}
    after = {}
    while len(after) < len(window_start):
        now = time.time()
        for system, start in window_start.items():
            if system in after:
                continue
            if system not in before and now >= start:
                before[system] = {pid: task_counters(pid) for pid in system.pids()}
            if system in before:
                sample = [memory_kib(pid) for pid in system.pids()]
                for key in peak[system]:
                    peak[system][key] = max(peak[system][key], sum(m[key] for m in sample))
                if now >= end[system]:
                    after[system] = {pid: task_counters(pid) for pid in system.pids()}
                    if not system.alive():
                        system.error = "ended during the idle window"
        waiting = [t for s, t in window_start.items() if s not in before]
        waiting += [end[s] for s in window_start if s not in after]
        if waiting:
            time.sleep(max(0.005, min(1.0, min(waiting) - time.time())))
    for system in batch:
        result = {"name": system.name, "note": system.note, "error": system.error}
        if system in after and not system.error:
            cpu_ns = voluntary = involuntary = 0
            for pid, tasks in after[system].items():
                for tid, (ns, vol, invol) in tasks.items():
                    base = before[system].get(pid, {}).get(tid, (0, 0, 0))
                    cpu_ns += ns - base[0]
                    voluntary += vol - base[1]
                    involuntary += invol - base[2]
            minutes = idle_seconds / 60.0
            frame = system.first_frame_at
            result.update({
                "first_frame_ms": (frame - system.started_at) * 1000 if frame else None,
                # An idle window of 0 s measures first frames and memory only.
                "cpu_ms_per_min": cpu_ns / 1e6 / minutes if minutes else None,
                "wakeups_per_min": voluntary / minutes if minutes else None,
                "involuntary_per_min": involuntary / minutes if minutes else None,
                "hwm_mib": peak[system]["hwm"] / 1024,
                "unique_mib": peak[system]["unique"] / 1024,
                "anon_mib": peak[system]["anon"] / 1024,
            })
        results[system.name] = result


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def summarise(runs):
    """Per system: the median of each figure over the runs, with its range, and what failed."""
    summary = []
    for index, first in enumerate(runs[0]):
        per_run = [run[index] for run in runs]
        entry = {"name": first["name"], "note": first["note"], "runs": len(per_run)}
        failed = [r["error"] for r in per_run if r.get("error")]
        if failed:
            entry["error"] = f"failed in {len(failed)} of {len(per_run)} runs: {failed[0]}"
        for key in FIGURES:
            values = [r[key] for r in per_run if r.get(key) is not None]
            if values:
                entry[key] = median(values)
                entry[key + "_range"] = [min(values), max(values)]
        summary.append(entry)
    return summary


COLUMNS = [("first_frame_ms", "first frame (ms)", "%.1f"), ("cpu_ms_per_min", "CPU (ms/min)", "%.2f"),
           ("wakeups_per_min", "wake-ups, voluntary (/min)", "%.1f"),
           ("involuntary_per_min", "involuntary (/min)", "%.1f"), ("hwm_mib", "peak RSS (MiB)", "%.1f"),
           ("unique_mib", "unique (MiB)", "%.1f"), ("anon_mib", "private anon (MiB)", "%.1f")]


def has_figures(entry):
    return bool(entry) and any(key in entry for key in FIGURES)


def cell(entry, key, fmt):
    if entry.get(key) is None:
        return "n/a"
    low, high = entry[key + "_range"]
    text = fmt % entry[key]
    return text if entry["runs"] == 1 or low == high else f"{text} ({fmt % low}–{fmt % high})"


def ratio_row(title, ours, others):
    cells = []
    for key, _, _ in COLUMNS:
        values = [p[key] for p in others if p.get(key) is not None]
        if ours.get(key) is None or not values:
            cells.append("n/a")
        elif min(values) == 0:
            cells.append("inf" if ours[key] > 0 else "1")
        else:
            cells.append("%.2f" % (ours[key] / min(values)))
    return f"| {title} | " + " | ".join(cells) + " |"


def table(entries, ratio=None):
    """A markdown table of the entries; ratio is (title, ours, others) for a last row."""
    lines = ["| system | " + " | ".join(title for _, title, _ in COLUMNS) + " |",
             "|---|" + "---:|" * len(COLUMNS)]
    for e in entries:
        if not has_figures(e):
            lines.append(f"| {e['name']} | " + " | ".join(["-"] * (len(COLUMNS) - 1)) +
                         f" | {e.get('error', 'no figures')} |")
            continue
        lines.append(f"| {e['name']} | " + " | ".join(cell(e, k, f) for k, _, f in COLUMNS) + " |")
    if ratio:
        title, ours, others = ratio
        measured = [o for o in others if has_figures(o)]
        if has_figures(ours) and measured:
            lines.append(ratio_row(title, ours, measured))
    return "\n".join(lines)


def floor_ratios(runs):
    """For each pair of FLOOR_RATIOS: the CPU of Kelvora's rows over the floor's rows in each run,
    and the median and range of those ratios and of both sums."""
    ratios = []
    for title, ours, floor, target in FLOOR_RATIOS:
        per_run, ours_ms, floor_ms = [], [], []
        for run in runs:
            by_name = {r["name"]: r for r in run}
            if any(by_name.get(n, {}).get("cpu_ms_per_min") is None for n in ours + floor):
                continue
            a = sum(by_name[n]["cpu_ms_per_min"] for n in ours)
            b = sum(by_name[n]["cpu_ms_per_min"] for n in floor)
            ours_ms.append(a)
            floor_ms.append(b)
            if b > 0:
                per_run.append(a / b)
        entry = {"name": title, "systems": ours, "floor": floor, "target": target, "per_run": per_run}
        for key, values in (("ratio", per_run), ("ours_ms_per_min", ours_ms), ("floor_ms_per_min", floor_ms)):
            if values:
                entry[key] = median(values)
                entry[key + "_range"] = [min(values), max(values)]
        ratios.append(entry)
    return ratios


def floor_checks(ratios):
    lines = []
    for r in ratios:
        if "ratio" not in r:
            lines.append(f"- {r['name']}: n/a (not measured)")
            continue
        low, high = r["ratio_range"]
        lines.append(f"- {r['name']}: {r['ours_ms_per_min']:.2f} / {r['floor_ms_per_min']:.2f} ms a minute, "
                     f"ratio {verdict(r['ratio'], r['target'])} (runs {low:.2f}–{high:.2f})")
    return lines


def verdict(value, limit):
    shown = "n/a" if value is None else "%.2f" % value
    state = "n/a" if value is None else ("met" if value <= limit else "MISSED")
    return f"{shown} (target at most {limit:g}): {state}"


def linux_checks(ours, minimised):
    lines = []
    if has_figures(ours):
        labels = {"first_frame_ms": "first frame (ms)", "cpu_ms_per_min": "CPU per refresh minute (ms)",
                  "wakeups_per_min": "voluntary wake-ups per refresh, window shown",
                  "anon_mib": "private anonymous memory (MiB)"}
        for key, limit in TARGETS.items():
            line = f"- {labels[key]}: {verdict(ours.get(key), limit)}"
            if key == "wakeups_per_min" and ours.get("involuntary_per_min") is not None:
                line += f"; involuntary beside them: {ours['involuntary_per_min']:.1f}"
            lines.append(line)
    if minimised and "wakeups_per_min" in minimised:
        line = (f"- voluntary wake-ups per refresh, minimised: "
                f"{verdict(minimised.get('wakeups_per_min'), MINIMISED_WAKEUPS_TARGET)}")
        line += f"; involuntary beside them: {minimised['involuntary_per_min']:.1f}"
        lines.append(line)
    return lines


def shown(value):
    return "n/a" if value is None else "%.2f" % value


def windows_checks(ours, trivial):
    if not (ours and trivial and "cpu_ms_per_min" in ours and "cpu_ms_per_min" in trivial):
        return []

    def ratio(value, base):
        return None if base == 0 else value / base

    ours_all = ours["wakeups_per_min"] + ours["involuntary_per_min"]
    trivial_all = trivial["wakeups_per_min"] + trivial["involuntary_per_min"]
    return [
        f"- CPU, Kelvora.exe / trivial: {shown(ratio(ours['cpu_ms_per_min'], trivial['cpu_ms_per_min']))}",
        f"- voluntary switches, Kelvora.exe / trivial: {shown(ratio(ours['wakeups_per_min'], trivial['wakeups_per_min']))}",
        f"- all switches, Kelvora.exe / trivial ({ours_all:.1f} / {trivial_all:.1f} a minute): "
        f"{shown(ratio(ours_all, trivial_all))}",
    ]


def machine_description():
    cpu = next((l.split(":", 1)[1].strip() for l in (read_file("/proc/cpuinfo") or "").splitlines()
                if l.startswith("model name")), platform.processor())
    memory = next((int(l.split()[1]) for l in (read_file("/proc/meminfo") or "").splitlines()
                   if l.startswith("MemTotal:")), 0)
    debian = (read_file("/etc/debian_version") or "?").strip()
    return (f"{os.cpu_count()} CPUs ({cpu}), {memory / 1024 / 1024:.1f} GiB memory, "
            f"kernel {platform.release()}, Debian {debian}")


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


ALL_SYSTEMS = ["kelvora", "kelvora-minimiert", "kelvora-screen", "floor", "floor-window", "lcdproc",
               "lcd4linux-curses", "lcd4linux-null", "kelvora-exe", "timer-label"]


def make_systems(args, workdir):
    wanted = set(args.systems.split(","))
    unknown = wanted - set(ALL_SYSTEMS)
    if unknown:
        raise SystemExit(f"unknown systems: {', '.join(sorted(unknown))}")
    systems = []
    linux_ready = args.kelvora and os.access(args.kelvora, os.X_OK) and args.emulator_dir
    if wanted & {"kelvora", "kelvora-minimiert", "kelvora-screen"} and not linux_ready:
        print("Kelvora or its emulated device library is not built; leaving it out", file=sys.stderr)
    if "kelvora" in wanted and linux_ready:
        systems.append(Kelvora(workdir, args.kelvora, args.emulator_dir, args.screen_file))
    if "kelvora-minimiert" in wanted and linux_ready:
        program = os.path.join(os.path.dirname(args.kelvora), "Kelvora minimiert")
        systems.append(Kelvora(workdir, program, args.emulator_dir, args.screen_file,
                               name="Kelvora minimiert", state="window minimised"))
    if "kelvora-screen" in wanted and linux_ready:
        # What the emulator's screen file costs: the same program with it on, beside the others.
        systems.append(Kelvora(workdir, args.kelvora, args.emulator_dir, True,
                               name="Kelvora, screen file on"))
    floor_ready = args.floor and os.access(args.floor, os.X_OK) and args.emulator_dir
    if wanted & {"floor", "floor-window"} and not floor_ready:
        raise SystemExit("the floor program (--floor) or the emulated device library is missing")
    if "floor" in wanted:
        systems.append(Floor(workdir, args.floor, args.emulator_dir, False))
    if "floor-window" in wanted:
        systems.append(Floor(workdir, args.floor, args.emulator_dir, True))
    if "lcdproc" in wanted:
        systems.append(LcdServerAndClient(workdir))
    if "lcd4linux-curses" in wanted:
        systems.append(Lcd4Linux(workdir, "Curses"))
    if "lcd4linux-null" in wanted:
        systems.append(Lcd4Linux(workdir, "NULL"))
    windows_ready = args.kelvora_exe and args.windows_emulator_dir and args.timer_label and args.wine_prefixes
    if wanted & {"kelvora-exe", "timer-label"} and not windows_ready:
        print("The Windows programs are not built or no wine prefix folder was given; leaving them out",
              file=sys.stderr)
    elif windows_ready:
        if "kelvora-exe" in wanted:
            outputs = EmulatorOutputs(workdir, "Kelvora-exe", args.screen_file)
            systems.append(WineProgram(
                workdir, "Kelvora.exe", "Win32 under wine, window shown", args.kelvora_exe,
                os.path.join(args.wine_prefixes, "kelvora"),
                [os.path.join(args.windows_emulator_dir, "iowkit.dll")], outputs))
        if "timer-label" in wanted:
            systems.append(WineProgram(
                workdir, "TimerLabel.exe",
                "trivial Win32 program with Kelvora's label on a 60 s timer, under wine",
                args.timer_label, os.path.join(args.wine_prefixes, "timer-label")))
    return systems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--idle", type=float, default=300.0, help="seconds of the idle window (default 300)")
    parser.add_argument("--settle", type=float, default=SETTLE_SECONDS,
                        help=f"seconds from the first frame to the idle window (default {SETTLE_SECONDS:g})")
    parser.add_argument("--runs", type=int, default=1,
                        help="measure this many times, each with fresh programs; figures are medians")
    parser.add_argument("--kelvora", help="the Kelvora program; leave out to measure the peers only")
    parser.add_argument("--emulator-dir", help="folder of the emulated device library")
    parser.add_argument("--floor", help="the floor program (bench/floor.c)")
    parser.add_argument("--kelvora-exe", help="Kelvora.exe of the Windows build")
    parser.add_argument("--windows-emulator-dir", help="folder of the Windows emulated device library")
    parser.add_argument("--timer-label", help="the trivial Win32 program (TimerLabel.exe)")
    parser.add_argument("--wine-prefixes", help="folder for the wine prefixes, one a Windows program, kept")
    parser.add_argument("--screen-file", action="store_true",
                        help="have the emulated device library write its screen file too (IOWEMU_SCREEN)")
    parser.add_argument("--systems", default=",".join(ALL_SYSTEMS),
                        help="comma-separated subset of " + ",".join(ALL_SYSTEMS))
    parser.add_argument("--sequential", action="store_true",
                        help="measure one system after the other instead of all at once")
    parser.add_argument("--json", help="also write the figures as JSON to this file")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kelvora-measure-") as workdir:
        systems = make_systems(args, workdir)
        for system in systems:
            if isinstance(system, WineProgram):
                prepare_wine_prefix(system.prefix)
        loads = [load_average()]
        print(f"Measuring {', '.join(s.name for s in systems)}: {args.runs} run(s), idle window "
              f"{args.idle:g} s ({'one after another' if args.sequential else 'all at once'}); "
              f"load {loads[0]}", file=sys.stderr)
        runs = []
        for number in range(args.runs):
            for system in systems:
                for member in expanded([system]):
                    member.processes, member.error = [], None
                    member.started_at = member.first_frame_at = None
                    if isinstance(member, WineServices):
                        member.found = []
            try:
                runs.append(measure_once(systems, args.idle, args.sequential, args.settle))
            finally:
                for system in systems:
                    system.stop()
            loads.append(load_average())
            print(f"run {number + 1} of {args.runs} done; load {loads[-1]}", file=sys.stderr)
        summary = summarise(runs)

    by_name = {e["name"]: e for e in summary}
    windows_names = {"Kelvora.exe", "TimerLabel.exe"}
    windows_rows = [e for e in summary if e["name"] in windows_names or
                    any(e["name"].endswith(" " + n) for n in windows_names)]
    linux_rows = [e for e in summary if e not in windows_rows]
    print(f"Machine: {machine_description()}")
    print(f"Load average (1, 5, 15 min) at the start and after each run: {'; '.join(loads)}")
    print(f"Idle window: {args.idle:g} s, {args.runs} run(s), "
          f"{'sequential' if args.sequential else 'concurrent'}; figures are medians "
          f"{'with their range over the runs' if args.runs > 1 else 'of one run'}")
    print("Kelvora's emulator outputs: " + "; ".join(
        f"{s.name}: {s.outputs.describe()}" for s in systems if getattr(s, "outputs", None)))
    if linux_rows:
        peers = [e for e in linux_rows if not e["name"].startswith(("Kelvora", "X server", "floor"))]
        print("\nLinux\n")
        print(table(linux_rows, ("Kelvora / best peer", by_name.get("Kelvora"), peers)))
    if windows_rows:
        print("\nWindows, under wine\n")
        print(table(windows_rows, ("Kelvora.exe / TimerLabel.exe", by_name.get("Kelvora.exe"),
                                   [e for e in windows_rows if e["name"] == "TimerLabel.exe"])))
    for e in summary:
        if e.get("error"):
            print(f"\n{e['name']}: {e['error']}")
    checks = linux_checks(by_name.get("Kelvora"), by_name.get("Kelvora minimiert"))
    if checks:
        print("\nKelvora against its targets:")
        print("\n".join(checks))
    ratios = floor_ratios(runs)
    if any("ratio" in r for r in ratios):
        print("\nKelvora against the floor, CPU, X servers counted on both sides (median of the runs' ratios):")
        print("\n".join(floor_checks(ratios)))
    checks = windows_checks(by_name.get("Kelvora.exe"), by_name.get("TimerLabel.exe"))
    if checks:
        print("\nKelvora.exe against the trivial Win32 program (no target):")
        print("\n".join(checks))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": machine_description(), "load": loads, "idle_seconds": args.idle,
                       "runs": runs, "summary": summary, "floor_ratios": ratios}, f, indent=2)
    return 0 if all(not e.get("error") for e in summary) else 1


if __name__ == "__main__":
    sys.exit(main())
