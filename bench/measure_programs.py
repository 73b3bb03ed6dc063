#!/usr/bin/env python3
"""What a status display costs the machine it runs on: Kelvora on the emulated device, and the
programs users would pick instead, measured in one run with nothing but /proc.

For each system it reports:
  first frame   time from process start to the first complete frame of status text
  CPU           CPU time of all threads over the idle window, per minute (/proc/PID/task/*/schedstat)
  wake-ups      voluntary + involuntary context switches of all threads in that window, per minute
  peak RSS      VmHWM
  unique        Private_Clean + Private_Dirty (smaps_rollup), the largest seen
  anon          Anonymous (smaps_rollup): private anonymous memory, the largest seen
A system of two processes (the LCD server and its client) is counted as their sum.

The idle window starts once the system has shown its first frame and settled, and lasts --idle
seconds (300 by default; a short one is fine for trying the script, but Kelvora refreshes only once
a minute, so its per-refresh figures need the full run).
"""

import argparse
import fcntl
import json
import os
import platform
import pty
import re
import select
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
SETTLE_SECONDS = 5.0
FIRST_FRAME_TIMEOUT = 20.0

# What Kelvora must reach (first frame in ms, CPU ms and wake-ups per refresh minute, anon MiB).
TARGETS = {"first_frame_ms": 30.0, "cpu_ms_per_min": 2.0, "wakeups_per_min": 2.0, "anon_mib": 4.0}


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
    """CPU nanoseconds and context switches of every thread of a process, by thread id."""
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
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                switches += int(line.split()[1])
        counters[tid] = (int(schedstat.split()[0]), switches)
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

    def start(self):
        raise NotImplementedError

    def poll_first_frame(self):
        """The wall-clock time of the first complete frame, once it has shown; None before."""
        return None

    def frame_measurable(self):
        return True

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def alive(self):
        return all(p.poll() is None for p in self.processes)

    def pids(self):
        return [p.pid for p in self.processes]

    def record_start(self, process, spawned):
        # The kernel's start time has tick resolution and is rounded down; the moment just before
        # the spawn is also a lower bound, so the later of the two is the closer one.
        started = max(process_start_time(process.pid), spawned)
        self.started_at = started if self.started_at is None else min(self.started_at, started)


class Kelvora(System):
    name = "Kelvora"
    note = "Qt 6 on Xvfb, emulated device library"

    def __init__(self, workdir, program, emulator_dir, display):
        super().__init__(workdir)
        self.program = os.path.abspath(program)
        self.emulator_dir = os.path.abspath(emulator_dir)
        self.display = display
        self.log = os.path.join(workdir, "kelvora-reports.log")

    def start(self):
        env = dict(os.environ)
        for key in [k for k in env if k.startswith("IOWEMU_")]:
            del env[key]
        env.update({"DISPLAY": self.display, "IOWEMU_LOG": self.log, "QT_QPA_PLATFORM": "xcb",
                    "LD_LIBRARY_PATH": self.emulator_dir})
        spawned = time.time()
        process = subprocess.Popen([self.program], env=env, cwd=self.workdir,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.record_start(process, spawned)

    def poll_first_frame(self):
        # The first frame is complete when the fourth line's address report has been followed by
        # its 20 characters; the log's modification time is then that of the last report.
        text = read_file(self.log)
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
                    return os.stat(self.log).st_mtime_ns / 1e9
        return None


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


class VirtualDisplay:
    """An Xvfb of our own, so Kelvora's window needs no screen of the caller's."""

    def __init__(self):
        self.process = None
        self.display = None

    def __enter__(self):
        for number in range(160, 220):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.display = f":{number}"
        self.process = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


def measure(systems, idle_seconds, sequential):
    """Starts the systems (all at once, or one after another), and measures each one."""
    results = {}
    batches = [[s] for s in systems] if sequential else [systems]
    for batch in batches:
        for system in batch:
            try:
                system.start()
            except Exception as error:  # a system that cannot start is reported, not fatal
                system.error = str(error)
        # First frames, and the start of each system's idle window.
        window_start = {}
        deadline = time.time() + FIRST_FRAME_TIMEOUT
        pending = [s for s in batch if not s.error]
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
        for system in batch:
            if not system.error:
                window_start[system] = max(system.first_frame_at or 0, system.started_at) + SETTLE_SECONDS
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
            system.stop()
        for system in batch:
            result = {"name": system.name, "note": system.note, "error": system.error}
            if system in after:
                cpu_ns = switches = 0
                for pid, tasks in after[system].items():
                    for tid, (ns, count) in tasks.items():
                        base = before[system].get(pid, {}).get(tid, (0, 0))
                        cpu_ns += ns - base[0]
                        switches += count - base[1]
                minutes = idle_seconds / 60.0
                result.update({
                    "first_frame_ms": (system.first_frame_at - system.started_at) * 1000 if system.first_frame_at else None,
                    "cpu_ms_per_min": cpu_ns / 1e6 / minutes,
                    "wakeups_per_min": switches / minutes,
                    "hwm_mib": peak[system]["hwm"] / 1024,
                    "unique_mib": peak[system]["unique"] / 1024,
                    "anon_mib": peak[system]["anon"] / 1024,
                })
            results[system.name] = result
    return [results[s.name] for s in systems]


COLUMNS = [("first_frame_ms", "first frame (ms)", "%.1f"), ("cpu_ms_per_min", "CPU (ms/min)", "%.2f"),
           ("wakeups_per_min", "wake-ups (/min)", "%.1f"), ("hwm_mib", "peak RSS (MiB)", "%.1f"),
           ("unique_mib", "unique (MiB)", "%.1f"), ("anon_mib", "private anon (MiB)", "%.1f")]


def table(results):
    lines = ["| system | " + " | ".join(title for _, title, _ in COLUMNS) + " |",
             "|---|" + "---:|" * len(COLUMNS)]
    for r in results:
        if r.get("error") and "cpu_ms_per_min" not in r:
            lines.append(f"| {r['name']} | " + " | ".join(["-"] * (len(COLUMNS) - 1)) + f" | {r['error']} |")
            continue
        cells = [(fmt % r[key]) if r.get(key) is not None else "n/a" for key, _, fmt in COLUMNS]
        lines.append(f"| {r['name']} | " + " | ".join(cells) + " |")
    ours = next((r for r in results if r["name"] == Kelvora.name and "cpu_ms_per_min" in r), None)
    peers = [r for r in results if r["name"] != Kelvora.name and "cpu_ms_per_min" in r]
    if ours and peers:
        cells = []
        for key, _, _ in COLUMNS:
            values = [p[key] for p in peers if p.get(key) is not None]
            if ours.get(key) is None or not values:
                cells.append("n/a")
            elif min(values) == 0:
                cells.append("inf" if ours[key] > 0 else "1")
            else:
                cells.append("%.2f" % (ours[key] / min(values)))
        lines.append("| Kelvora / best peer | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def target_check(results):
    ours = next((r for r in results if r["name"] == Kelvora.name and "cpu_ms_per_min" in r), None)
    if not ours:
        return []
    labels = {"first_frame_ms": "first frame (ms)", "cpu_ms_per_min": "CPU per refresh minute (ms)",
              "wakeups_per_min": "wake-ups per refresh minute", "anon_mib": "private anonymous memory (MiB)"}
    lines = []
    for key, limit in TARGETS.items():
        value = ours.get(key)
        verdict = "n/a" if value is None else ("met" if value <= limit else "MISSED")
        shown = "n/a" if value is None else "%.2f" % value
        lines.append(f"- {labels[key]}: {shown} (target at most {limit:g}): {verdict}")
    return lines


def machine_description():
    cpu = next((l.split(":", 1)[1].strip() for l in (read_file("/proc/cpuinfo") or "").splitlines()
                if l.startswith("model name")), platform.processor())
    memory = next((int(l.split()[1]) for l in (read_file("/proc/meminfo") or "").splitlines()
                   if l.startswith("MemTotal:")), 0)
    debian = (read_file("/etc/debian_version") or "?").strip()
    return (f"{os.cpu_count()} CPUs ({cpu}), {memory / 1024 / 1024:.1f} GiB memory, "
            f"kernel {platform.release()}, Debian {debian}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--idle", type=float, default=300.0, help="seconds of the idle window (default 300)")
    parser.add_argument("--kelvora", help="the Kelvora program; leave out to measure the peers only")
    parser.add_argument("--emulator-dir", help="folder of the emulated device library")
    parser.add_argument("--systems", default="kelvora,lcdproc,lcd4linux-curses,lcd4linux-null",
                        help="comma-separated subset of kelvora,lcdproc,lcd4linux-curses,lcd4linux-null")
    parser.add_argument("--sequential", action="store_true",
                        help="measure one system after the other instead of all at once")
    parser.add_argument("--json", help="also write the figures as JSON to this file")
    args = parser.parse_args()

    wanted = set(args.systems.split(","))
    with tempfile.TemporaryDirectory(prefix="kelvora-measure-") as workdir:
        systems = []
        display = None
        if "kelvora" in wanted:
            if args.kelvora and os.access(args.kelvora, os.X_OK) and args.emulator_dir:
                display = VirtualDisplay().__enter__()
                systems.append(Kelvora(workdir, args.kelvora, args.emulator_dir, display.display))
            else:
                print("Kelvora or the emulated device library is not built; measuring the peers only",
                      file=sys.stderr)
        if "lcdproc" in wanted:
            systems.append(LcdServerAndClient(workdir))
        if "lcd4linux-curses" in wanted:
            systems.append(Lcd4Linux(workdir, "Curses"))
        if "lcd4linux-null" in wanted:
            systems.append(Lcd4Linux(workdir, "NULL"))
        try:
            print(f"Measuring {', '.join(s.name for s in systems)}: idle window {args.idle:g} s "
                  f"({'one after another' if args.sequential else 'all at once'})", file=sys.stderr)
            results = measure(systems, args.idle, args.sequential)
        finally:
            for system in systems:
                system.stop()
            if display:
                display.__exit__(None, None, None)

    print(f"Machine: {machine_description()}")
    print(f"Idle window: {args.idle:g} s, {'sequential' if args.sequential else 'concurrent'} runs\n")
    print(table(results))
    for r in results:
        if r.get("error"):
            print(f"\n{r['name']}: {r['error']}")
    checks = target_check(results)
    if checks:
        print("\nKelvora against its targets:")
        print("\n".join(checks))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": machine_description(), "idle_seconds": args.idle, "results": results}, f, indent=2)
    return 0 if all(not r.get("error") for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
