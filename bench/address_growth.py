#!/usr/bin/env python3
"""What one local-address lookup and one refresh cost as the host's network interfaces grow.

For each count it makes a network namespace of its own (unshare -n, which needs root), gives it
that many interfaces with one IPv4 address each and a default route on the first, and runs the
benchmarks BM_AddressQuery and BM_RefreshStatus in it. The interfaces are dummies, or empty bridges
where the kernel has no dummy driver: to the lookup both are interfaces that are up with one
address. Prints one table: the median of the
repetitions with their range.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

BENCHMARKS = ["BM_AddressQuery", "BM_RefreshStatus"]


def interface_kind():
    """dummy where the kernel has the driver, else bridge."""
    probe = subprocess.run(["unshare", "--net", "ip", "link", "add", "probe0", "type", "dummy"],
                           capture_output=True)
    return "dummy" if probe.returncode == 0 else "bridge"


def interface_commands(count, kind):
    """ip -batch lines: count interfaces d0.. with 10.x.y.z/32 each, default route on d0."""
    lines = ["link set lo up"]
    for n in range(count):
        address = 0x0A000001 + n
        dotted = ".".join(str(address >> shift & 0xFF) for shift in (24, 16, 8, 0))
        lines += [f"link add d{n} type {kind}", f"addr add {dotted}/32 dev d{n}", f"link set d{n} up"]
    if count:
        lines.append("route add default dev d0")
    return "\n".join(lines) + "\n"


def run_in_namespace(benchmark, count, kind, repetitions):
    """The benchmarks' JSON runs, in a namespace with count interfaces."""
    with tempfile.NamedTemporaryFile("w", suffix=".ip", delete=False) as batch:
        batch.write(interface_commands(count, kind))
    try:
        pattern = "^(" + "|".join(BENCHMARKS) + ")$"
        script = ('ip -batch "$1" && exec "$2" --benchmark_filter="$3" --benchmark_repetitions="$4" '
                  '--benchmark_format=json')
        result = subprocess.run(["unshare", "--net", "sh", "-c", script, "sh", batch.name, benchmark,
                                 pattern, str(repetitions)], capture_output=True, text=True)
    finally:
        os.unlink(batch.name)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.strip().splitlines()[-1] if result.stderr.strip() else
                           f"exit status {result.returncode}")
    return json.loads(result.stdout)["benchmarks"]


def microseconds(entry):
    return entry["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[entry["time_unit"]]


def figures(runs, name):
    """Median, minimum and maximum in us of one benchmark's repetitions."""
    times = sorted(microseconds(e) for e in runs
                   if e.get("run_name") == name and e.get("run_type") == "iteration")
    if not times:
        return None
    middle = len(times) // 2
    median = times[middle] if len(times) % 2 else (times[middle - 1] + times[middle]) / 2
    return median, times[0], times[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--benchmark", required=True, help="the kelvora_benchmark program")
    parser.add_argument("--counts", default="0,1,10,100,1000",
                        help="numbers of interfaces besides loopback (default 0,1,10,100,1000)")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("address growth: needs root for network namespaces of its own", file=sys.stderr)
        return 1
    kind = interface_kind()
    failed = 0
    print("| interfaces (addresses) | " + " | ".join(f"`{b}` (us)" for b in BENCHMARKS) + " |")
    print("|---:|" + "---:|" * len(BENCHMARKS))
    for count in (int(c) for c in args.counts.split(",")):
        try:
            runs = run_in_namespace(args.benchmark, count, kind, args.repetitions)
        except (RuntimeError, ValueError) as error:
            print(f"| {count + 1} ({count + 1}) | failed: {error} |")
            failed += 1
            continue
        cells = []
        for name in BENCHMARKS:
            value = figures(runs, name)
            cells.append("n/a" if value is None else f"{value[0]:.1f} ({value[1]:.1f}–{value[2]:.1f})")
        print(f"| {count + 1} ({count + 1}) | " + " | ".join(cells) + " |")
    print(f"\n(loopback and that many {kind} interfaces of one address each, default route on the "
          f"first; median of {args.repetitions} repetitions with their range)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
