"""The local address of the Windows build under wine, in a network namespace of the test's own
whose addresses and routes it changes between two lookups: a lookup after an address change
gives the new address, although lookups keep their answer while nothing changes.

Needs root (for the namespace); without it the test is skipped. The namespace is made by
re-running this script under `unshare -n`; wine then runs on a prefix and a wine server of the
test's own, started inside the namespace, so that wine's network proxy sees its network."""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Seconds for wine to answer one line, and for a reported change to reach a lookup (a change is
# reported within milliseconds; the first answer includes wine's start on a new server).
ANSWER_WAIT = 120
CHANGE_WAIT = 20


def ip(*arguments):
    subprocess.run(["ip", *arguments], check=True)


class Probe:
    def __init__(self, wine_run, program, prefix_base, directory):
        env = dict(os.environ, KELVORA_WINEPREFIX_BASE=prefix_base,
                   KELVORA_WINEPREFIX=os.path.join(directory, "wineprefix"))
        self.env = env
        self.process = subprocess.Popen([wine_run, program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, request):
        self.process.stdin.write(request + "\n")
        self.process.stdin.flush()
        if not select.select([self.process.stdout], [], [], ANSWER_WAIT)[0]:
            raise AssertionError(f"the probe gave no answer to {request!r} in {ANSWER_WAIT} s")
        answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError(f"the probe ended before it answered {request!r}")
        return answer.strip()

    def address_becomes(self, expected):
        """Looks up until the answer is the expected address; the last answer."""
        deadline = time.monotonic() + CHANGE_WAIT
        answer = self.ask("lookup")
        while answer != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            answer = self.ask("lookup")
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=ANSWER_WAIT)
        subprocess.run(["wineserver", "-k"], check=False,
                       env=dict(self.env, WINEPREFIX=self.env["KELVORA_WINEPREFIX"]))


def in_namespace(args):
    failures = []

    def expect(what, answer, expected):
        if answer != expected:
            failures.append(f"{what}: {answer!r}, expected {expected!r}")

    ip("link", "set", "lo", "up")
    for bridge, address in (("br0", "10.1.0.2/24"), ("br1", "10.2.0.2/24")):
        ip("link", "add", bridge, "type", "bridge")
        ip("link", "set", bridge, "up")
        ip("addr", "add", address, "dev", bridge)
    ip("route", "add", "default", "via", "10.1.0.1", "dev", "br0", "onlink")

    with tempfile.TemporaryDirectory(prefix="kelvora-address-watch-") as directory:
        probe = Probe(args.wine_run, args.program, args.prefix_base, directory)
        watch = "not asked"
        try:
            watch = probe.ask("watch")
            if watch == "nothing":
                failures.append("no change of the network is reported, so every lookup reads the tables")
            expect("first lookup", probe.ask("lookup"), "10.1.0.2")
            expect("lookup with nothing changed", probe.ask("lookup"), "10.1.0.2")

            # The default route's interface gets another address in place of its own (in another
            # subnet: deleting an address deletes the other addresses of its subnet with it).
            ip("addr", "add", "10.1.1.7/24", "dev", "br0")
            ip("addr", "del", "10.1.0.2/24", "dev", "br0")
            ip("route", "replace", "default", "via", "10.1.1.1", "dev", "br0", "onlink")
            expect("lookup after the address changed", probe.address_becomes("10.1.1.7"), "10.1.1.7")

            # The default route moves to the other interface, no address changes. Only a system
            # that reports route changes shows it at once; wine's answer is kept until an address
            # changes (or ten minutes have passed).
            ip("route", "replace", "default", "via", "10.2.0.1", "dev", "br1", "onlink")
            if watch == "everything":
                expect("lookup after the route moved", probe.address_becomes("10.2.0.2"), "10.2.0.2")
            else:
                expect("lookup after the route moved, no address changed", probe.ask("lookup"),
                       "10.1.1.7")
                ip("addr", "add", "10.2.0.9/24", "dev", "br1")
                expect("lookup after the next address change", probe.address_becomes("10.2.0.2"),
                       "10.2.0.2")
        finally:
            probe.close()
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"watch: {watch}; {'passed' if not failures else 'failed'}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--prefix-base", required=True, help="the build's wine prefix, to derive ours from")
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
