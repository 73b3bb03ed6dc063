"""Inside the test guest: an emulated IO-Warrior (iowemu-usbip) attached to the guest's USB/IP host
controller, so that the kernel's iowarrior driver (or, in the HID guest, hid-generic) binds to it
and makes its nodes, and what reached the device read back from the emulator's log and screen.

Every wait here has a deadline. The guest is root and has the driver loaded (guest_init.sh).
"""

import glob
import os
import re
import subprocess
import tempfile
import time

from stall_switch import StallSwitch

# Seconds any one wait may take: a TCG guest on a busy machine is slow, and no wait here is what a
# test measures.
WAIT = 30
MODELS = ["iow24", "iow40", "iow56"]
# The LCD interface's report size as the device takes it.
REPORT_SIZE = {"iow24": 8, "iow40": 8, "iow56": 64}
# What the program sends when it opens the LCD: enable, function set + clear + display on, display
# control, entry mode.
OPEN_REPORTS = [
    bytes([0x04, 0x01, 0, 0, 0, 0, 0, 0]),
    bytes([0x05, 0x03, 0x38, 0x01, 0x0C, 0, 0, 0]),
    bytes([0x05, 0x01, 0x0C, 0, 0, 0, 0, 0]),
    bytes([0x05, 0x01, 0x06, 0, 0, 0, 0, 0]),
]


DISABLE_REPORT = bytes([0x04, 0x00, 0, 0, 0, 0, 0, 0])
# One refresh: four lines of 20 cells, each a set-address report and four character reports.
REFRESH_REPORTS = 4 * 5
# Any report of a refresh: a set-address command or up to six characters, and how it was taken.
REFRESH_LINE = r"write 1 05 [0-9A-F]{2}( [0-9A-F]{2}){6}( \+56 00)? -> (8|64)"
# The LCD's last three status lines, 20 cells each: the address and the two memory figures.
STATUS_LINES = [r"IP (is )?\d+\.\d+\.\d+\.\d+ *", r"Memory used: ?\d+([.,]\d)?M? *",
                r"Memory free: ?\d+([.,]\d)?M? *"]


def wait_for(condition, what, timeout=WAIT, interval=0.05):
    """Polls condition() until it returns something true and returns that; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def nodes(pattern="/dev/usb/iowarrior*"):
    return sorted(glob.glob(pattern))


# The nodes the HID guest's hid-generic makes: interface 0's, then interface 1's.
HIDRAW_NODES = "/dev/hidraw*"


def report_line(report, size):
    """The log line of a report of size bytes (the caller's report, zero-padded) that reached the
    LCD interface and was taken whole, as iowemu-usbip writes it."""
    padded = bytes(report) + bytes(size - len(report))
    text = "write 1 " + " ".join(f"{b:02X}" for b in padded[:8])
    rest = padded[8:]
    if rest and not any(rest):
        text += f" +{len(rest)} 00"
    elif rest:
        text += " " + " ".join(f"{b:02X}" for b in rest)
    return f"{text} -> {size}"


class VirtualIoWarrior:
    """One iowemu-usbip of a model, attached; stop() ends it (and so unplugs it for good). With
    a stall switch, the host reaches it through one (stall_switch.py): switch.stall_after(N).
    lcd_report_ids True or False chooses interface 1's report descriptor; node_pattern names the
    driver's nodes."""

    def __init__(self, model, folder, with_stall_switch=False, lcd_report_ids=None,
                 node_pattern="/dev/usb/iowarrior*"):
        self.model = model
        self.node_pattern = node_pattern
        self.report_size = REPORT_SIZE[model]
        os.makedirs(folder, exist_ok=True)
        self.log_path = os.path.join(folder, f"{model}-usb.log")
        self.screen_path = os.path.join(folder, f"{model}-screen.txt")
        # On the guest's own /tmp: the 9p share of the results cannot hold a FIFO.
        self.control_path = os.path.join(tempfile.gettempdir(), f"iowemu-{model}.control")
        for path in (self.log_path, self.screen_path, self.control_path):
            if os.path.lexists(path):
                os.unlink(path)
        self.output_path = os.path.join(folder, f"{model}-server.txt")
        self.output = open(self.output_path, "w+", encoding="utf-8")
        descriptor = [] if lcd_report_ids is None else [
            "--lcd-report-ids", "yes" if lcd_report_ids else "no"]
        self.server = subprocess.Popen(
            [os.environ["IOWEMU_USBIP"], "--model", model, "--port", "0",
             "--log", self.log_path, "--screen", self.screen_path,
             "--control", self.control_path, *descriptor],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        self.port, self.busid = wait_for(self._listening, f"iowemu-usbip {model} to listen")
        self.control = None
        self.stalled = False
        self.switch = None
        if with_stall_switch:
            self.switch = StallSwitch(self.port, lambda: self.send("stall"))
        self.attach()

    def _listening(self):
        if self.server.poll() is not None:
            raise AssertionError(f"iowemu-usbip ended with {self.server.returncode}: "
                                 f"{self.server_output()}")
        found = re.search(r"listening on \S+:(\d+) busid (\S+)", self.server_output())
        return (found.group(1), found.group(2)) if found else None

    def server_output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as text:
            return text.read()

    def attach(self):
        """Attaches the device and waits for the driver's two nodes; returns them."""
        if nodes(self.node_pattern):
            raise AssertionError(f"nodes before the attach: {nodes(self.node_pattern)}")
        port = self.switch.port if self.switch else self.port
        result = subprocess.run(
            ["usbip", "--tcp-port", port, "attach", "-r", "127.0.0.1", "-b", self.busid],
            capture_output=True, text=True, timeout=WAIT)
        if result.returncode != 0:
            raise AssertionError(f"usbip attach failed: {result.stderr.strip()}")
        # The LCD interface's node is the second; it can be opened once it exists.
        return wait_for(
            lambda: (lambda found: found if len(found) == 2 else None)(nodes(self.node_pattern)),
            f"the {self.model}'s two nodes")

    def line(self, report):
        """The log line of a report that reached the LCD interface whole."""
        return report_line(report, self.report_size)

    def wait_writes(self, start, count, what, timeout=WAIT):
        """At least count writes from log line start on; fails after timeout seconds."""
        return wait_for(lambda: (lambda got: got if len(got) >= count else None)(
            self.writes(start)), f"{count} reports ({what}); got {self.writes(start)}",
            timeout=timeout)

    def check_open_then_refresh(self, test, writes):
        """The program's open sequence exactly, then one refresh, every write taken whole."""
        test.assertEqual(writes[:4], [self.line(report) for report in OPEN_REPORTS])
        test.assertEqual(len(writes), 4 + REFRESH_REPORTS, writes)
        for line in writes[4:]:
            test.assertRegex(line, REFRESH_LINE)

    def wait_status_screen(self, os_line, timeout=WAIT):
        """Waits until the LCD shows the four status lines, the first matching os_line; the
        screen file follows the reports once a burst of them has ended."""
        def status_screen():
            screen = self.screen()
            matches = len(screen) == 4 and all(
                len(line) == 20 and re.fullmatch(pattern, line)
                for pattern, line in zip([os_line, *STATUS_LINES], screen))
            return screen if matches else None
        try:
            return wait_for(status_screen, "the four status lines", timeout=timeout)
        except AssertionError:
            raise AssertionError(f"the LCD shows {self.screen()}, not the status lines")

    def send(self, command):
        """unplug, replug, stall or unstall; waits until the emulator has logged it."""
        if command in ("stall", "unstall"):
            if self.stalled == (command == "stall"):
                return
            self.stalled = command == "stall"
        before = self.log().count(command)
        if self.control is None:
            self.control = open(self.control_path, "w", encoding="utf-8")
        self.control.write(command + "\n")
        self.control.flush()
        wait_for(lambda: self.log().count(command) > before, f"the emulator to {command}")

    def unplug(self):
        self.send("unplug")
        wait_for(lambda: not nodes(self.node_pattern), "the nodes to go after the unplug")

    def replug(self):
        self.send("replug")
        return self.attach()

    def log(self):
        """The emulator's log, one entry a line."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def writes(self, since=0):
        """The LCD interface's writes in the log from line since on, answered or held."""
        return [line for line in self.log()[since:] if line.startswith("write 1 ")]

    def screen(self):
        try:
            with open(self.screen_path, encoding="utf-8", errors="replace") as screen:
                return screen.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def wait_screen(self, expected):
        """Waits until the screen file shows expected: the emulator replaces it once a burst of
        reports has ended. Returns what it shows last."""
        try:
            wait_for(lambda: self.screen() == expected, f"the screen {expected}")
        except AssertionError:
            pass
        return self.screen()

    def stop(self):
        """Ends the emulator: its connection drops and the driver lets go of the device."""
        if self.control is not None:
            self.control.close()
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.output.close()
        if self.switch:
            self.switch.close()
        wait_for(lambda: not nodes(self.node_pattern), f"the {self.model}'s nodes to go")
