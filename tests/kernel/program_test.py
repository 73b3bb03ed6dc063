"""Inside the test guest: the whole program, Kelvora with our device library, on a model of
iowemu-usbip through the kernel's iowarrior driver, on a virtual X display, checked on what reached
the device: the same outcome as the end-to-end tests on the emulated library.

    python3 program_test.py RESULTS_FOLDER MODEL [unittest arguments]

KELVORA_BIN names the programs' folder, IOWKIT_LIBRARY our libiowkit.so.1 and IOWEMU_USBIP the
emulator (the CTest test sets them).

Every program started in a guest costs a lot (TCG), so the display has no window manager and each
step is one command: the button is clicked where the end-to-end tests click it, and the window is
closed the way a session's end closes it, by a termination request, which takes the normal path.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

from virtual_iowarrior import DISABLE_REPORT, OPEN_REPORTS, VirtualIoWarrior, wait_for

RESULTS, MODEL = sys.argv[1:3]
# The end-to-end tests' program runner, on our own device library in place of the emulated one.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
UNITTEST_ARGUMENTS = sys.argv[3:]
sys.argv[1:] = ["--platform", "linux", "--bin", os.environ["KELVORA_BIN"],
                "--emulator", os.path.dirname(os.environ["IOWKIT_LIBRARY"])]
import kelvora_e2e as e2e  # noqa: E402 (reads the arguments above when imported)

# The LCD's first status line: Linux has no platform code of its own.
OS_LINE = r"Unbekanntes System *"
# Reports that reach a stalled device before the program's writes fail at once: the IOW24/40
# driver sends the report that then times out; the IOW56 driver queues four interrupt OUT reports
# and then leaves the node unwritable, so that the library's tries never reach it. A probe a
# second may add one on the IOW24/40.
REACHED_WHILE_STALLED = {"iow24": 2, "iow40": 2, "iow56": 4}


def x_command(args, display):
    result = subprocess.run(args, env=display.env, capture_output=True, text=True,
                            timeout=e2e.WAIT)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class Display:
    """An Xvfb at 96 dpi for all the runs, without a window manager. It starts while the device is
    attached; env waits until it takes clients."""

    def __init__(self):
        self.number_pipe, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self._env = None

    @property
    def env(self):
        if self._env is None:
            with os.fdopen(self.number_pipe, "rb") as pipe:
                # Xvfb writes the number once it takes clients, or closes the pipe as it ends.
                number = pipe.readline().decode().strip()
            if not number:
                raise AssertionError(f"Xvfb did not start (status {self.xvfb.poll()})")
            self._env = dict(os.environ, DISPLAY=":" + number)
        return self._env

    def stop(self):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(e2e.WAIT)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()


DISPLAY = None


def setUpModule():
    global DISPLAY
    DISPLAY = Display()


def tearDownModule():
    DISPLAY.stop()


class ModelCase(unittest.TestCase):
    """The runs on one model, which the subclasses below name; one emulator for all of them."""

    model = None
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.device = VirtualIoWarrior(cls.model, RESULTS, with_stall_switch=True)

    @classmethod
    def tearDownClass(cls):
        cls.device.stop()

    def setUp(self):
        self.display = DISPLAY

    def window(self, program):
        """The program's main window, once it is shown."""
        found = x_command(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           str(program.process.pid), "--name", "^" + e2e.CAPTION + "$"],
                          self.display)
        return found.split()[0]

    def click_button(self, window):
        x_command(["xdotool", "mousemove", "--window", window, *map(str, e2e.BUTTON_CENTRE),
                   "click", "1"], self.display)

    def line(self, report):
        return self.device.line(report)

    def wait_writes(self, start, count, what):
        return self.device.wait_writes(start, count, what, timeout=e2e.WAIT)

    def assert_open_then_refresh(self, writes):
        self.device.check_open_then_refresh(self, writes)

    def wait_status_screen(self):
        return self.device.wait_status_screen(OS_LINE, timeout=e2e.WAIT)

    def start(self):
        """Starts Kelvora; returns it after its open sequence and first refresh."""
        start = len(self.device.log())
        program = e2e.Program(self)
        try:
            writes = self.wait_writes(start, 4 + e2e.REFRESH_REPORTS, "open and first refresh")
        except AssertionError as failure:
            raise AssertionError(f"{failure}\nKelvora's standard error:\n{program.stderr()}")
        self.assert_open_then_refresh(writes)
        self.wait_status_screen()
        return program

    def test_started_refreshed_stopped_started_again_and_closed(self):
        program = self.start()
        window = self.window(program)
        screen = self.device.screen()

        # Stop: nothing more goes to the device, the LCD keeps its lines.
        self.click_button(window)
        stopped = len(self.device.log())
        time.sleep(2)
        self.assertEqual(self.device.writes(stopped), [])
        self.assertEqual(self.device.screen(), screen)

        # Start: the node is opened again (the driver's read of the earlier open is cancelled),
        # the LCD initialised and refreshed at once.
        self.click_button(window)
        writes = self.wait_writes(stopped, 4 + e2e.REFRESH_REPORTS, "reopen and refresh")
        self.assert_open_then_refresh(writes)
        reopen = self.device.log()[stopped:]
        self.assertTrue(any(line.startswith("unlink ") for line in
                            reopen[:reopen.index(writes[0])]), reopen)
        self.wait_status_screen()

        # Closing switches the LCD off and lets go of the device.
        os.kill(program.process.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.stderr())
        self.assertEqual(self.device.writes()[-1], self.line(DISABLE_REPORT))
        self.assertEqual(self.device.wait_screen(["LCD off"]), ["LCD off"])
        self.assertNotIn("iowkit:", program.stderr())

    def test_a_termination_request_ends_it_while_the_device_does_not_answer(self):
        # The device takes the open sequence and then stops answering: the first refresh meets
        # it. No button is pressed, so the program needs no window here.
        start = len(self.device.log())
        self.addCleanup(self.device.send, "unstall")
        self.device.switch.stall_after(len(OPEN_REPORTS))
        program = e2e.Program(self, extra_env={"QT_QPA_PLATFORM": "offscreen"})
        wait_for(lambda: "stall" in self.device.log()[start:], "the refresh to meet the stall",
                 timeout=e2e.WAIT)
        stalled = self.device.log().index("stall", start)
        self.assertEqual(self.device.writes(start)[:len(OPEN_REPORTS)],
                         [self.line(report) for report in OPEN_REPORTS])
        wait_for(lambda: self.device.writes(stalled), "a report to reach the stalled device")
        os.kill(program.process.pid, signal.SIGTERM)
        requested = time.monotonic()
        # With a second per report the refresh alone would take twenty; the bound tells the two
        # apart and is no measure of the time it took.
        self.assertEqual(program.wait_exit(10), 0, program.stderr())
        print(f"{self.model}: SIGTERM ended the program after {time.monotonic() - requested:.2f} s",
              file=sys.stderr)
        attempts = self.device.writes(stalled)
        self.assertLessEqual(len(attempts), REACHED_WHILE_STALLED[self.model], attempts)


Program = type(f"Program_{MODEL}", (ModelCase,), {"model": MODEL})
del ModelCase

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *UNITTEST_ARGUMENTS])
