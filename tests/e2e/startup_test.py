"""Start-up: the device is opened and initialised, then the four status lines reach the LCD."""

import re
import subprocess

import kelvora_e2e as e2e


def local_addresses():
    """Every IPv4 address this machine has, from the kernel's routing table of local hosts."""
    addresses = {"127.0.0.1"}
    with open("/proc/net/fib_trie") as trie:
        last = None
        for line in trie:
            match = re.search(r"\|-- (\d+\.\d+\.\d+\.\d+)", line)
            if match:
                last = match.group(1)
            elif "/32 host LOCAL" in line and last:
                addresses.add(last)
    return addresses


def meminfo_mib():
    fields = {}
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            name, value = line.split(":")
            fields[name] = int(value.split()[0]) / 1024
    return fields


def windows_os_line():
    """What the OS line must read under wine: the NT line, and XP for a version 5."""
    out = subprocess.run([e2e.CONFIG.wine_run, "cmd", "/c", "ver"], capture_output=True,
                         text=True, timeout=60).stdout
    version, build = re.search(r"(\d+\.\d+)\.(\d+)", out).groups()
    return ("Win XP" if version.startswith("5") else "Win NT") + ", Build " + build


def figure(text):
    """A figure as the LCD shows it, with either decimal separator."""
    return float(text.replace(",", "."))


class StartUp(e2e.ProgramTest):
    def test_opens_initialises_and_shows_the_status(self):
        program = e2e.Program(self)
        log = program.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh")
        e2e.log_is_open_then_refresh(self, log)
        screen = e2e.deadline_wait(lambda: e2e.shows_status(program.screen()), e2e.WAIT,
                                   "the status on the LCD")
        for line in screen:
            self.assertEqual(len(line), 20, screen)

        expected_os = windows_os_line() if e2e.windows() else "Unbekanntes System"
        self.assertEqual(screen[0], expected_os[:20].ljust(20))

        address = re.fullmatch(r"IP (?:is )?(\d+\.\d+\.\d+\.\d+) *", screen[1])
        self.assertIsNotNone(address, screen[1])
        self.assertIn(address.group(1), local_addresses())

        used = re.fullmatch(r"Memory used: ?(\d+(?:[.,]\d)?)M *", screen[2])
        free = re.fullmatch(r"Memory free: ?(\d+(?:[.,]\d)?)M *", screen[3])
        self.assertIsNotNone(used, screen[2])
        self.assertIsNotNone(free, screen[3])
        memory = meminfo_mib()
        total = memory["MemTotal"]
        # Memory moves while the test runs, and wine counts the page cache its own way.
        tolerance = total * (0.15 if e2e.windows() else 0.05)
        self.assertAlmostEqual(figure(used.group(1)) + figure(free.group(1)), total,
                               delta=total * 0.02 + 1)
        self.assertAlmostEqual(figure(free.group(1)), memory["MemAvailable"], delta=tolerance)

        # The window shows the status too: its label is not blank.
        window = program.wait_window()
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) > 1, e2e.WAIT,
                          "the status in the label")


if __name__ == "__main__":
    e2e.main()
