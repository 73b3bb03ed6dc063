"""The guest runner's own bound: a guest whose command never ends is killed after its timeout, the
run fails, and the guest's console is shown.

    python3 runner_test.py CACHE RESULTS
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 10


def main(cache, results):
    started = time.monotonic()
    run = subprocess.run(
        [sys.executable, "-B", os.path.join(HERE, "run_guest.py"), "run", cache, results,
         str(TIMEOUT), "sh", "-c", "echo the command has started; exec sleep 600"],
        capture_output=True, text=True, timeout=TIMEOUT + 60)
    seconds = time.monotonic() - started
    failures = []
    if run.returncode == 0:
        failures.append("the run passed")
    if f"did not end within {TIMEOUT:g} s and was killed" not in run.stdout:
        failures.append("no word that the guest was killed")
    if "--- guest console.log" not in run.stdout:
        failures.append("the console was not shown")
    # Killed, it does not wait for the command: the bound plus QEMU's end.
    if seconds > TIMEOUT + 30:
        failures.append(f"the run took {seconds:.0f} s")
    if failures:
        print(f"{'; '.join(failures)}. The runner's output:\n{run.stdout}{run.stderr}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
