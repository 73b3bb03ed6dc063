"""The local address against the kernel's own answer, in a network namespace of the test's own:
for each network in a table (addresses under labels, a route's preferred source, policy rules,
default routes of several metrics, no route, an interface that went down) the probe's lookup must
give the source address that `ip route get` gives for the same destination, or 127.0.0.1 where it
finds no route. One probe serves every network in turn, so each lookup also shows that a change
made since the one before is seen at once.

With --wine-run the probe is the Windows build under wine, on a prefix and a wine server of the
test's own started inside the namespace, so that wine's network proxy sees its network.

Needs root (for the namespace); without it the test is skipped. The namespace is made by
re-running this script under `unshare -n`."""

import argparse
import os
import select
import subprocess
import sys
import tempfile

SKIP = 77
# Seconds for the probe to answer one line (the first answer under wine includes wine's start on
# a new server).
ANSWER_WAIT = 120
# The destination the lookup asks the system about (kOutsideAddress).
OUTSIDE = "203.0.113.1"

# Each network: its name, the ip commands that make it on a namespace with only lo, and the address
# it must give. br1 is made first, so a lookup that took the first interface would show 10.2.0.2.
BRIDGES = ["link add br1 type bridge", "link set br1 up", "addr add 10.2.0.2/24 dev br1",
           "link add br0 type bridge", "link set br0 up"]
NETWORKS = [
    ("default route on an address under a label",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0 label br0:1",
                "route add default via 10.1.0.1 dev br0 onlink"], "10.1.0.2"),
    ("default route with a preferred source",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0", "addr add 10.1.0.5/24 dev br0",
                "route add default via 10.1.0.1 dev br0 onlink src 10.1.0.5"], "10.1.0.5"),
    ("a rule that sends everything through another table",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0", "route add default via 10.1.0.1 dev br0 onlink",
                "route add default via 10.2.0.1 dev br1 onlink table 7",
                "rule add pref 100 lookup 7"], "10.2.0.2"),
    ("two default routes, the later one of lower metric",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0",
                "route add default via 10.1.0.1 dev br0 onlink metric 200",
                "route add default via 10.2.0.1 dev br1 onlink metric 100"], "10.2.0.2"),
    ("no route out at all",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0"], "127.0.0.1"),
    ("the lower metric's interface went down",
     BRIDGES + ["addr add 10.1.0.2/24 dev br0",
                "route add default via 10.1.0.1 dev br0 onlink metric 100",
                "route add default via 10.2.0.1 dev br1 onlink metric 200",
                "link set br0 down"], "10.2.0.2"),
]


def ip_batch(commands):
    subprocess.run(["ip", "-batch", "-"], input="\n".join(commands) + "\n", text=True, check=True)


def clear_network():
    """Back to a namespace with only lo: the bridges go with their addresses and routes."""
    for command in (["link", "del", "br0"], ["link", "del", "br1"], ["rule", "del", "pref", "100"],
                    ["route", "flush", "table", "7"]):
        subprocess.run(["ip", *command], capture_output=True)


def kernel_answer():
    """The source address `ip route get` gives for OUTSIDE, or 127.0.0.1 where it finds no route."""
    result = subprocess.run(["ip", "route", "get", OUTSIDE], capture_output=True, text=True)
    if result.returncode != 0:
        if "unreachable" in result.stderr:
            return "127.0.0.1"
        raise AssertionError(f"ip route get failed: {result.stderr.strip()}")
    fields = result.stdout.split()
    return fields[fields.index("src") + 1]


class Probe:
    """local_address_probe, natively or under wine, answering one line at a time."""

    def __init__(self, program, wine_run, prefix_base, directory):
        self.env = dict(os.environ)
        command = [program]
        if wine_run:
            self.env.update(KELVORA_WINEPREFIX_BASE=prefix_base,
                            KELVORA_WINEPREFIX=os.path.join(directory, "wineprefix"))
            command = [wine_run, program]
        self.wine = bool(wine_run)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=self.env)

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        if not select.select([self.process.stdout], [], [], ANSWER_WAIT)[0]:
            raise AssertionError(f"the probe gave no answer to {request!r} in {ANSWER_WAIT} s")
        answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError(f"the probe ended before it answered {request!r}")
        return answer.strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=ANSWER_WAIT)
        if self.wine:
            subprocess.run(["wineserver", "-k"], check=False,
                           env=dict(self.env, WINEPREFIX=self.env["KELVORA_WINEPREFIX"]))


def in_namespace(args):
    failures = []
    ip_batch(["link set lo up"])
    with tempfile.TemporaryDirectory(prefix="kelvora-local-address-") as directory:
        probe = Probe(args.program, args.wine_run, args.prefix_base, directory)
        try:
            # Wine never reports a change of routes, so there every lookup must ask anew.
            if args.wine_run and (watch := probe.ask("watch")) != "nothing":
                failures.append(f"under wine the lookups keep their answer (watch: {watch})")
            for name, commands, expected in NETWORKS:
                clear_network()
                ip_batch(commands)
                kernel = kernel_answer()
                if kernel != expected:
                    failures.append(f"{name}: this kernel answers {kernel}, the table says {expected}")
                answer = probe.ask("lookup")
                if answer != kernel:
                    failures.append(f"{name}: {answer}, ip route get answers {kernel}")
        finally:
            probe.close()
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print("passed" if not failures else "failed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="local_address_probe")
    parser.add_argument("--wine-run", help="run the probe through this wine launcher")
    parser.add_argument("--prefix-base", help="the build's wine prefix, to derive ours from")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.in_namespace:
        return in_namespace(args)
    if os.geteuid() != 0:
        print("skipped: a network namespace of the test's own needs root")
        return SKIP
    made = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if made.returncode != 0:
        print(f"skipped: no network namespace here: {made.stderr.decode().strip()}")
        return SKIP
    return subprocess.run(["unshare", "-n", sys.executable, "-B", *sys.argv, "--in-namespace"]).returncode


if __name__ == "__main__":
    sys.exit(main())
