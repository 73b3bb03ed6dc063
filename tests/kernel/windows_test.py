"""Inside the HID test guest: the Windows build, Kelvora.exe with our iowkit.dll, under wine on the
kernel's usbhid and hid-generic and wine's own HID stack, driving a model of iowemu-usbip with one of
its two LCD report descriptors; checked on what reached the device.

    python3 windows_test.py RESULTS_FOLDER MODEL ids|plain [unittest arguments]

KELVORA_WINDOWS names the Windows build tree, KELVORA_WINEPREFIX_BASE the wine prefix made on the
host (make_wine_prefix.sh), IOWEMU_USBIP the emulator (the CTest test sets them).

wine lists only the HID devices present when its server starts, so the device is attached first
and stays for every case; the unplug comes last. Each wine program costs seconds under TCG, so the
cases share one server, warmed by the first program (the helper's look at the device).
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from virtual_iowarrior import (DISABLE_REPORT, HIDRAW_NODES, OPEN_REPORTS, REPORT_SIZE,
                               VirtualIoWarrior, wait_for)

RESULTS, MODEL, DESCRIPTOR = sys.argv[1:4]
UNITTEST_ARGUMENTS = sys.argv[4:]
WINDOWS_BUILD = os.environ["KELVORA_WINDOWS"]
HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "cmake", "wine-run")
PROBE = os.path.join(WINDOWS_BUILD, "tests", "kernel", "hid_probe.exe")
LIBRARY = os.path.join(WINDOWS_BUILD, "lib", "iowkit.dll")
# The end-to-end tests' program runner and display, on our device library in place of the
# emulated one.
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.argv[1:] = ["--platform", "windows", "--bin", os.path.join(WINDOWS_BUILD, "bin"),
                "--emulator", os.path.dirname(LIBRARY), "--wine-run", WINE_RUN]
import kelvora_e2e as e2e  # noqa: E402 (reads the arguments above when imported)

REPORT_IDS = DESCRIPTOR == "ids"
PRODUCT_ID = {"iow24": 0x1501, "iow40": 0x1500, "iow56": 0x1503}[MODEL]
# The LCD's first status line, as the Windows build makes it under wine.
OS_LINE = r".{20}"
# What a stall may cost the window: the library's second and the rest of the refresh, measured by
# pings in an emulated guest. It tells a window held by that one second (1.2-1.4 s with the host
# otherwise idle, up to 2.03 s with two whole test runs beside the guest) from one held for the
# whole WriteFile that wine keeps its caller in (5.05-5.23 s); that the stall cost one wait and no
# more is checked by the count of writes that met it.
STALL_BOUND_MS = 4000
# How long the helper pings the window around a stall: wine's WriteFile keeps the write 5 s.
PING_SECONDS = 10
# A write after the unplug that took longer than this did not end at once.
UNPLUGGED_WRITE_MS = 500


def readline(process, timeout):
    """A line of the process's output, or AssertionError after timeout seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        raise AssertionError(f"no output within {timeout} s")
    return process.stdout.readline().strip()


def note(text):
    """A measurement for the test's output (the runner shows the guest's console)."""
    print(f"{MODEL} {DESCRIPTOR}: {text}", file=sys.stderr, flush=True)


class WindowsLeg(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        for path in (PROBE, LIBRARY):
            if not os.path.exists(path):
                raise AssertionError(f"{path} is missing: build the windows preset first")
        cls.display = e2e.VirtualDisplay()
        cls.folder = tempfile.mkdtemp(prefix="kelvora-windows-leg-")
        # The derived prefix on the guest's own /tmp, its drive C: the shared one.
        cls.display.env.update(KELVORA_WINEPREFIX=os.path.join(cls.folder, "wineprefix"),
                               KELVORA_WINEPREFIX_BASE=os.environ["KELVORA_WINEPREFIX_BASE"])
        cls.helpers = os.path.join(cls.folder, "helpers")
        os.mkdir(cls.helpers)
        for path in (PROBE, LIBRARY):
            shutil.copy(path, cls.helpers)
        cls.device = VirtualIoWarrior(MODEL, RESULTS, with_stall_switch=True,
                                      lcd_report_ids=REPORT_IDS, node_pattern=HIDRAW_NODES)

    @classmethod
    def tearDownClass(cls):
        env = dict(os.environ, WINEPREFIX=cls.display.env["KELVORA_WINEPREFIX"])
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=e2e.WAIT)
        cls.device.stop()
        cls.display.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def probe(self, *args, **popen):
        """The helper, running; ended with the test."""
        process = subprocess.Popen(
            [WINE_RUN, os.path.join(self.helpers, "hid_probe.exe"), *args], env=self.display.env,
            text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **popen)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for pipe in (process.stdin, process.stdout):
            if pipe:
                pipe.close()

    def line(self, report):
        return self.device.line(report)

    def wait_writes(self, start, count, what, timeout=e2e.WAIT):
        return self.device.wait_writes(start, count, what, timeout=timeout)

    def assert_open_then_refresh(self, writes):
        self.device.check_open_then_refresh(self, writes)

    def wait_status_screen(self):
        return self.device.wait_status_screen(OS_LINE, timeout=e2e.WAIT)

    def test_1_the_device_as_the_library_sees_it(self):
        started = time.monotonic()
        probe = self.probe("caps")
        output, _ = probe.communicate(timeout=3 * e2e.WAIT)
        note(f"the first wine program (the server's warm-up with it) took "
             f"{time.monotonic() - started:.1f} s")
        self.assertEqual(probe.returncode, 0, output)
        lines = output.splitlines()
        self.assertEqual([line.split()[1] for line in lines], ["0", "1"], output)
        lcd = lines[1]
        serial = f"1E0A{PRODUCT_ID:04X}"
        self.assertRegex(lcd, rf"^interface 1 product 0x{PRODUCT_ID:04X} serial {serial} path "
                              rf"\\\\\?\\hid#vid_07c0&pid_{PRODUCT_ID:04x}&mi_01#\S+ ")
        # With report IDs the stack counts the ID in the report; without, a 0 ID byte in front.
        length = REPORT_SIZE[MODEL] + (0 if REPORT_IDS else 1)
        self.assertRegex(lcd, rf" output {length} input {length} report-ids "
                              rf"{'yes' if REPORT_IDS else 'no'} report {REPORT_SIZE[MODEL]}$")
        self.assertRegex(lines[0], rf"^interface 0 product 0x{PRODUCT_ID:04X} serial {serial} "
                                   rf"path \S+&mi_00#")

    def test_2_the_program_started_stopped_stalled_and_closed(self):
        # wine makes its desktop window with the first program that needs one, and a window made
        # before the desktop is there fails: the program's start is no time to wait for it. The
        # probe keeps the desktop until the program's window is up, as wine closes a desktop about
        # a second after its last program ends: with the probe gone before the program started,
        # its window failed once all the same ("Invalid window handle (error 1400)", on a host
        # loaded far beyond a test run).
        desktop = self.probe("desktop", str(3 * e2e.WAIT), stdin=subprocess.PIPE)
        self.assertEqual(readline(desktop, 4 * e2e.WAIT), "desktop")

        # Opened and refreshed: the exact open sequence, then the four lines.
        start = len(self.device.log())
        started = time.monotonic()
        program = e2e.Program(self)
        try:
            writes = self.wait_writes(start, 4 + e2e.REFRESH_REPORTS, "open and first refresh")
        except AssertionError as failure:
            raise AssertionError(f"{failure}\nKelvora's standard error:\n{program.stderr()}")
        note(f"Kelvora.exe's start to its first refresh took {time.monotonic() - started:.1f} s")
        self.assert_open_then_refresh(writes)
        screen = self.wait_status_screen()
        window = program.wait_window()
        desktop.stdin.close()
        self.assertEqual(desktop.wait(e2e.WAIT), 0)

        # Stop: nothing more goes to the device, the LCD keeps its lines.
        program.click(window, *e2e.BUTTON_CENTRE)
        stopped = len(self.device.log())
        time.sleep(2)
        self.assertEqual(self.device.writes(stopped), [])
        self.assertEqual(self.device.screen(), screen)

        # Start with a device that takes the open sequence and then stops answering: the window
        # keeps answering while the refresh meets the stall.
        ping = self.probe("ping", e2e.CAPTION, str(PING_SECONDS))
        self.assertEqual(readline(ping, e2e.WAIT), "found")
        self.addCleanup(self.device.send, "unstall")
        self.device.switch.stall_after(len(OPEN_REPORTS))
        program.click(window, *e2e.BUTTON_CENTRE)
        wait_for(lambda: "stall" in self.device.log()[stopped:], "the refresh to meet the stall")
        stalled = self.device.log().index("stall", stopped)
        self.assertEqual(self.device.writes(stopped)[:len(OPEN_REPORTS)],
                         [self.line(report) for report in OPEN_REPORTS])
        answered = readline(ping, PING_SECONDS + e2e.WAIT)
        found = re.fullmatch(r"pings (\d+) longest (\d+)", answered)
        self.assertTrue(found, answered)
        note(f"a stall cost the window {found.group(2)} ms ({found.group(1)} pings)")
        self.assertLessEqual(int(found.group(2)), STALL_BOUND_MS)
        # One report met the stall; the rest of the refresh failed at once.
        self.assertEqual(len(self.device.writes(stalled)), 1, self.device.writes(stalled))

        # The device answers again: the next refresh (the timer's, a minute after Start) sets the
        # LCD up afresh and shows the lines.
        self.device.send("unstall")
        unstalled = len(self.device.log())
        writes = self.wait_writes(unstalled, 4 + e2e.REFRESH_REPORTS, "the refresh after the stall",
                                  timeout=60 + e2e.WAIT)
        self.assert_open_then_refresh(writes)
        self.wait_status_screen()

        # Closing the window switches the LCD off.
        program.close_window(window)
        self.assertEqual(program.wait_exit(), 0, program.stderr())
        self.assertEqual(self.device.writes()[-1], self.line(DISABLE_REPORT))
        self.assertEqual(self.device.wait_screen(["LCD off"]), ["LCD off"])
        # The library told of the stall once, and of nothing else.
        said = [line for line in program.stderr().splitlines() if line.startswith("iowkit:")]
        self.assertEqual(len(said), 1, said)
        self.assertRegex(said[0], r"^iowkit: \S+&mi_01#\S+: did not answer within 1 s")

    def test_3_an_unplug_ends_writes_at_once(self):
        probe = self.probe("unplug", stdin=subprocess.PIPE)
        self.assertEqual(readline(probe, e2e.WAIT), "written 8")
        self.device.unplug()
        probe.stdin.write("go\n")
        probe.stdin.flush()
        times = []
        for _ in range(3):
            answered = readline(probe, e2e.WAIT)
            found = re.fullmatch(r"after unplug (\d+) in (\d+)", answered)
            self.assertTrue(found, answered)
            self.assertEqual(found.group(1), "0")
            times.append(int(found.group(2)))
        note(f"writes after the unplug took {times} ms")
        self.assertLessEqual(max(times), UNPLUGGED_WRITE_MS)
        self.assertEqual(probe.wait(e2e.WAIT), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *UNITTEST_ARGUMENTS])
