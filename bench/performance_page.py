#!/usr/bin/env python3
"""Makes docs/performance.md from the figures of one bench run (scripts/bench --json FILE).

    scripts/bench --runs 5 --idle 120 --json bench.json
    python3 bench/performance_page.py bench.json --output docs/performance.md

Every table comes from the JSON, and every sentence under the tables is made from the figures it
names, with the row it rests on; nothing on the page is written by hand but the description of
how it is measured. Run it again on a later run's JSON to make the page anew.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_programs as measure  # noqa: E402  (the tables' and the targets' one definition)

REFRESH_TARGET_US = 200.0

METHOD = """\
## How it is measured

```
scripts/bench                 # everything: five runs of a 5-minute idle window, medians with ranges
scripts/bench --short         # one run of a 60 s idle window (one refresh), for trying it
scripts/bench --runs 5 --idle 120    # another number of runs and another idle window (seconds)
scripts/bench --sequential    # one system after the other instead of all at once
scripts/bench --no-windows    # leave the Windows build out
scripts/bench --json FILE     # every step's figures and the load beside each, as JSON
```

This page is made from such a JSON file, not by hand:

```
scripts/bench --runs 5 --idle 120 --json bench.json
python3 bench/performance_page.py bench.json --output docs/performance.md
```

`scripts/bench` builds the `linux` and `windows` presets and runs, in this order, each step giving
its figures or failing the bench:

1. `build/linux/bench/kelvora_benchmark` (Google Benchmark, five repetitions; Debian's library is
   a debug build and says so): one refresh and its parts, on a device library that keeps
   everything in memory (`bench/memory_iowkit.cpp`).
2. `bench/address_growth.py`: one address lookup and one refresh in a network namespace of its own
   with loopback and N interfaces of one IPv4 address each.
3. `build/linux/bench/screen_file_cost`: what the emulated library's screen file costs the program
   that drives it, per refresh.
4. `AddressCalls.exe` under wine: what each Windows address-table call and one lookup of ours cost.
5. `bench/measure_programs.py`: every system started at once, each measured over the same idle
   window after its first frame and 40 s more.

The figures of the whole programs, all from `/proc`:

| figure | how |
|---|---|
| first frame | from the process start to the last report of the first full LCD frame (the emulated device's report log; the peers: their terminal output first showing their memory figures) |
| CPU | CPU time of all threads of the system's processes over the idle window, per minute |
| wake-ups | voluntary context switches of those threads in the window, per minute |
| involuntary | involuntary context switches, per minute |
| peak RSS | `VmHWM` |
| unique | `Private_Clean + Private_Dirty` of `smaps_rollup`, the largest seen in the window |
| private anon | `Anonymous` of `smaps_rollup`, the largest seen in the window |

With `--runs N` each run starts every program afresh, and a figure is the median of the N runs
with their range in brackets. Every windowed program has an X server of its own (Xvfb at 96 dpi
with openbox); its row "X server of …" counts that Xvfb over the same window. Each Windows program
has a wine prefix, so a wine server, of its own; "wine's processes for …" counts them.

The systems: **Kelvora** (window shown) and **Kelvora minimiert** on the emulated device library
with its report log on; **Kelvora, screen file on**, the same with the emulator's screen file on;
**floor** and **floor, window** (`bench/floor.c`): once a minute one timer wake, one read of
`/proc/meminfo`, one address lookup (`getifaddrs`) and the 20 LCD reports of four lines through
the same emulated library, and with a window one repaint of the four lines in a plain xcb window,
nothing else; **LCDd + lcdproc** (text driver at 20x4 on a pseudo-terminal, the memory screen);
**lcd4linux** with its curses driver on a pseudo-terminal and with its NULL driver; under wine
**Kelvora.exe** and **TimerLabel.exe** (`bench/timer_label_win32.cpp`), a window with Kelvora's
label whose text is set anew on a 60 s timer and nothing else.
"""


def fmt(value, digits=2):
    return "n/a" if value is None else f"{value:.{digits}f}"


def with_range(entry, key, digits=2):
    """The median with its range, as the tables write it."""
    if entry is None or entry.get(key) is None:
        return "n/a"
    low, high = entry.get(key + "_range", [entry[key], entry[key]])
    text = f"{entry[key]:.{digits}f}"
    return text if low == high else f"{text} ({low:.{digits}f}–{high:.{digits}f})"


def state(value, limit):
    return "n/a" if value is None else ("met" if value <= limit else "missed")


def times(a, b):
    return None if a is None or not b else a / b


def rows_text(names):
    return ("row " if len(names) == 1 else "rows ") + " and ".join(f'"{n}"' for n in names)


def load_text(section):
    return f"{section.get('time', '?')}, load {section.get('load', '?')}"


class Page:
    def __init__(self, data):
        self.data = data
        self.programs = data.get("programs") or {}
        self.rows = {e["name"]: e for e in self.programs.get("summary", [])}
        self.lines = []

    def row(self, name, key):
        entry = self.rows.get(name)
        return None if entry is None else entry.get(key)

    def add(self, *lines):
        self.lines.extend(lines)

    def header(self):
        d, p = self.data, self.programs
        self.add("# What Kelvora costs", "",
                 "Made by `bench/performance_page.py` from one run of `scripts/bench --json`; do not "
                 "edit it by hand, run the bench and make it again (below).", "",
                 "## The run", "",
                 f"- Commit `{d.get('commit', '?')}`" +
                 (f"; `scripts/bench {d['bench_arguments']}`." if d.get("bench_arguments") is not None
                  else "."),
                 f"- Machine: {p.get('machine', '?')}.",
                 f"- Load average (1, 5, 15 min) at the start of the whole-program measurement and "
                 f"after each of its runs: {'; '.join(p.get('load', [])) or '?'}.")
        for key, title in (("benchmarks", "benchmarks"), ("address-growth", "address growth"),
                           ("screen-file", "screen file"), ("address-calls", "address calls under wine")):
            if key in d:
                self.add(f"- Step {title}: {load_text(d[key])}.")
        if p:
            self.add(f"- Whole programs: started {p.get('time', '?')}, idle window "
                     f"{p.get('idle_seconds', 0):g} s, {len(p.get('runs', []))} run(s).")
        self.add("")

    def floor(self):
        ratios = self.programs.get("floor_ratios") or []
        if not ratios:
            return
        self.add("## Kelvora against the floor", "",
                 "CPU in ms a minute, X servers counted on both sides; the ratio is the median of "
                 "the runs' ratios, each run measuring both at once.", "",
                 "| ratio | Kelvora's rows | floor's rows | Kelvora (ms/min) | floor (ms/min) | "
                 "ratio | target | |", "|---|---|---|---:|---:|---:|---:|---|")
        for r in ratios:
            self.add(f"| {r['name']} | {' + '.join(r['systems'])} | {' + '.join(r['floor'])} | "
                     f"{with_range(r, 'ours_ms_per_min')} | {with_range(r, 'floor_ms_per_min')} | "
                     f"{with_range(r, 'ratio')} | {r['target']:g} | {state(r.get('ratio'), r['target'])} |")
        self.add("")

    def program_tables(self):
        summary = self.programs.get("summary", [])
        if not summary:
            return
        windows_names = {"Kelvora.exe", "TimerLabel.exe"}
        windows = [e for e in summary if e["name"] in windows_names or
                   any(e["name"].endswith(" " + n) for n in windows_names)]
        linux = [e for e in summary if e not in windows]
        peers = [e for e in linux if not e["name"].startswith(("Kelvora", "X server", "floor"))]
        self.add("## Whole programs", "", "Linux:", "",
                 measure.table(linux, ("Kelvora / best peer", self.rows.get("Kelvora"), peers)), "")
        if windows:
            trivial = [e for e in windows if e["name"] == "TimerLabel.exe"]
            self.add("Windows, under wine, in the same run:", "",
                     measure.table(windows, ("Kelvora.exe / TimerLabel.exe", self.rows.get("Kelvora.exe"),
                                             trivial)), "")
        failed = [e for e in summary if e.get("error")]
        for e in failed:
            self.add(f"- {e['name']}: {e['error']}")
        if failed:
            self.add("")

    def targets(self):
        k, m = self.rows.get("Kelvora"), self.rows.get("Kelvora minimiert")
        refresh = (self.data.get("benchmarks", {}).get("figures", {}).get("BM_RefreshStatus") or {})
        lines = [
            ("first full LCD frame", "Kelvora", "first_frame_ms", measure.TARGETS["first_frame_ms"], "ms", k),
            ("CPU a refresh minute", "Kelvora", "cpu_ms_per_min", measure.TARGETS["cpu_ms_per_min"], "ms", k),
            ("voluntary wake-ups a refresh, window shown", "Kelvora", "wakeups_per_min",
             measure.TARGETS["wakeups_per_min"], "", k),
            ("voluntary wake-ups a refresh, minimised", "Kelvora minimiert", "wakeups_per_min",
             measure.MINIMISED_WAKEUPS_TARGET, "", m),
            ("private anonymous memory", "Kelvora", "anon_mib", measure.TARGETS["anon_mib"], "MiB", k),
        ]
        self.add("## Targets", "", "| target | row | measured | |", "|---|---|---:|---|")
        for title, row, key, limit, unit, entry in lines:
            value = None if entry is None else entry.get(key)
            self.add(f"| {title} at most {limit:g}{' ' + unit if unit else ''} | {row} | {with_range(entry, key)} | "
                     f"{state(value, limit)} |")
        if refresh:
            low, high = refresh["range_us"]
            self.add(f"| one `RefreshStatus` at most {REFRESH_TARGET_US:g} us | `BM_RefreshStatus` | "
                     f"{refresh['median_us']:.1f} ({low:.1f}–{high:.1f}) | "
                     f"{state(refresh['median_us'], REFRESH_TARGET_US)} |")
        for r in self.programs.get("floor_ratios") or []:
            self.add(f"| {r['name']} at most {r['target']:g} times | {r['name']} | "
                     f"{with_range(r, 'ratio')} | {state(r.get('ratio'), r['target'])} |")
        self.add("")

    def findings(self):
        """Sentences made from the figures, each naming the rows it rests on."""
        rows, said = self.rows, []
        ratios = {r["name"]: r for r in self.programs.get("floor_ratios") or []}
        for r in ratios.values():
            if "ratio" in r:
                said.append(f"{rows_text(r['systems'])} together cost {r['ratio']:.2f} times the CPU of "
                            f"{rows_text(r['floor'])} ({r['ours_ms_per_min']:.2f} against "
                            f"{r['floor_ms_per_min']:.2f} ms a minute; target {r['target']:g}: "
                            f"{state(r['ratio'], r['target'])}; runs {r['ratio_range'][0]:.2f} to "
                            f"{r['ratio_range'][1]:.2f}) [floor table, row \"{r['name']}\"].")
        shown, minimised = self.row("Kelvora", "cpu_ms_per_min"), self.row("Kelvora minimiert", "cpu_ms_per_min")
        if shown and minimised is not None:
            said.append(f"Minimised, Kelvora costs {100 * minimised / shown:.0f} % of its CPU with the "
                        f"window shown ({minimised:.2f} against {shown:.2f} ms a minute, its X server "
                        f"not counted) [rows \"Kelvora minimiert\", \"Kelvora\"].")
        xs = self.row("X server of Kelvora", "cpu_ms_per_min")
        fxs = self.row("X server of floor, window", "cpu_ms_per_min")
        if xs is not None and fxs is not None:
            said.append(f"Kelvora's X server spends {xs:.2f} ms a minute on its window, the windowed "
                        f"floor's {fxs:.2f} [rows \"X server of Kelvora\", \"X server of floor, window\"].")
        for name in ("Kelvora", "Kelvora minimiert", "floor", "floor, window"):
            vol, invol = self.row(name, "wakeups_per_min"), self.row(name, "involuntary_per_min")
            if vol is not None:
                said.append(f"{name}: {vol:.1f} voluntary and {fmt(invol, 1)} involuntary context "
                            f"switches a minute [row \"{name}\"].")
        exe, trivial = rows.get("Kelvora.exe"), rows.get("TimerLabel.exe")
        if exe and trivial and exe.get("cpu_ms_per_min") is not None:
            exe_all = exe["wakeups_per_min"] + exe["involuntary_per_min"]
            trivial_all = trivial["wakeups_per_min"] + trivial["involuntary_per_min"]
            said.append(f"Kelvora.exe costs {fmt(times(exe['cpu_ms_per_min'], trivial['cpu_ms_per_min']))} "
                        f"times the CPU of TimerLabel.exe under the same wine ({exe['cpu_ms_per_min']:.2f} "
                        f"against {trivial['cpu_ms_per_min']:.2f} ms a minute), and makes "
                        f"{exe['wakeups_per_min']:.1f} voluntary switches a minute against "
                        f"{trivial['wakeups_per_min']:.1f}, {exe_all:.1f} in all against {trivial_all:.1f} "
                        f"[rows \"Kelvora.exe\", \"TimerLabel.exe\"].")
        frame = self.row("Kelvora", "first_frame_ms")
        for peer in ("lcd4linux (Curses)", "LCDd + lcdproc"):
            theirs = self.row(peer, "first_frame_ms")
            if frame and theirs:
                said.append(f"Kelvora's first full LCD frame comes after {frame:.1f} ms, {peer}'s after "
                            f"{theirs:.1f} ms ({theirs / frame:.1f} times as long); the window is not "
                            f"timed [rows \"Kelvora\", \"{peer}\", column first frame].")
        cpu = self.row("Kelvora", "cpu_ms_per_min")
        for peer in ("lcd4linux (NULL)", "lcd4linux (Curses)", "LCDd + lcdproc"):
            theirs = self.row(peer, "cpu_ms_per_min")
            if cpu and theirs is not None:
                said.append(f"{peer} costs {theirs:.2f} ms of CPU a minute, {theirs / cpu:.2f} times "
                            f"Kelvora's {cpu:.2f} [rows \"{peer}\", \"Kelvora\"].")
        for peer in ("LCDd + lcdproc", "lcd4linux (Curses)"):
            ours, theirs = self.row("Kelvora", "anon_mib"), self.row(peer, "anon_mib")
            if ours and theirs:
                said.append(f"Kelvora keeps {ours:.1f} MiB of private anonymous memory, {peer} "
                            f"{theirs:.1f} [rows \"Kelvora\", \"{peer}\", column private anon].")
        screen, plain = self.row("Kelvora, screen file on", "cpu_ms_per_min"), cpu
        if screen is not None and plain is not None:
            said.append(f"With the emulator's screen file on, Kelvora costs {screen - plain:+.2f} ms a "
                        f"minute against the same program without it [rows \"Kelvora, screen file on\", "
                        f"\"Kelvora\"].")
        if said:
            self.add("## What the figures show", "")
            self.add(*(f"- {s[0].upper()}{s[1:]}" for s in said))
            self.add("")

    def benchmarks(self):
        section = self.data.get("benchmarks")
        if not section:
            return
        self.add("## Benchmarks", "", f"`kelvora_benchmark`, {load_text(section)}; the median of the "
                 f"repetitions with their range:", "", "| benchmark | median (us) | range (us) |",
                 "|---|---:|---:|")
        for name, f in section["figures"].items():
            self.add(f"| `{name}` | {f['median_us']:.2f} | {f['range_us'][0]:.2f}–{f['range_us'][1]:.2f} |")
        self.add("")

    def step_output(self, key, title, introduction):
        section = self.data.get(key)
        if not section:
            return
        self.add(f"## {title}", "", f"{introduction} ({load_text(section)}):", "")
        self.add(*section["output"].splitlines())
        self.add("")

    def make(self):
        self.header()
        self.floor()
        self.targets()
        self.findings()
        self.program_tables()
        self.benchmarks()
        self.step_output("address-growth", "One refresh as the number of network interfaces grows",
                         "`bench/address_growth.py`")
        self.step_output("screen-file", "The emulator's screen file", "`screen_file_cost`")
        self.step_output("address-calls", "The Windows address calls under wine", "`AddressCalls.exe 200`")
        self.add(METHOD)
        return "\n".join(self.lines).rstrip() + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("figures", help="the JSON file of scripts/bench --json")
    parser.add_argument("--output", help="write the page here (default: standard output)")
    args = parser.parse_args()
    import json
    with open(args.figures) as f:
        page = Page(json.load(f)).make()
    if args.output:
        with open(args.output, "w") as f:
            f.write(page)
    else:
        sys.stdout.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
