"""Inside the test guest: our device library against the kernel's iowarrior driver, on each model
of iowemu-usbip. What the library hands the driver is read back from what reached the device.

    python3 library_test.py RESULTS_FOLDER [unittest arguments]

IOWKIT_LIBRARY names our libiowkit.so.1 and IOWEMU_USBIP the emulator (the CTest test sets both).
"""

import ctypes
import os
import sys
import time
import unittest

import virtual_iowarrior as virtual
from virtual_iowarrior import OPEN_REPORTS, VirtualIoWarrior, report_line, wait_for

RESULTS = sys.argv[1] if len(sys.argv) > 1 else "."

LINE_ADDRESSES = [0x00, 0x40, 0x14, 0x54]


def refresh_reports(lines):
    """The reports of one refresh, as the program writes them: per line the set-address command,
    then the 20 cells six at a time (the last report keeps the earlier report's stale bytes)."""
    reports = []
    for address, line in zip(LINE_ADDRESSES, lines):
        reports.append(bytes([0x05, 0x01, 0x80 | address, 0, 0, 0, 0, 0]))
        text = line.ljust(20)[:20].encode("latin-1")
        report = bytearray([0x05, 0, 0, 0, 0, 0, 0, 0])
        for start in range(0, 20, 6):
            chunk = text[start:start + 6]
            report[1] = 0x80 | len(chunk)
            report[2:2 + len(chunk)] = chunk
            reports.append(bytes(report))
    return reports


LINES = ["Kernel test line one", "IP is 10.20.30.40", "Memory used: 512.3M", "Memory free: 7.5G"]
LATER_LINES = ["After the replug", "IP is 127.0.0.1", "Memory used: 1.2G", "Memory free: 6.8G"]
# What the library gives a device that comes back (replugged, or answering again) before anything
# else: the last enable report and the commands after it up to the first characters, which after
# the program's open sequence include the refresh's first set-address command.
SETUP_REPLAY = OPEN_REPORTS + refresh_reports(LINES)[:1]

# Reports the driver takes into its queue while the device does not answer, before the node
# stops being writable: the IOW56's interrupt OUT reports. The IOW24/40 send each one while
# write() waits.
QUEUED = {"iow24": 0, "iow40": 0, "iow56": 4}
# Writes that reach a stalled device in the two refreshes: on the IOW24/40 the one that timed out
# in each (the first of the first refresh, the probe of the second); on the IOW56 the queued ones,
# after which the library's tries time out in poll() without reaching the driver.
REACHED_WHILE_STALLED = {"iow24": 2, "iow40": 2, "iow56": 4}


class Library:
    """Our device library through ctypes, with the signatures of its contract."""

    def __init__(self, path):
        self.dll = ctypes.CDLL(path, use_errno=True)
        # Calls that succeeded and left errno set: a caller would take it for a failure's reason
        # (on the driver's sysfs the library's own lookups leave EINVAL behind).
        self.errno_after_success = []
        self.dll.IowKitOpenDevice.restype = ctypes.c_void_p
        self.dll.IowKitOpenDevice.argtypes = []
        self.dll.IowKitCloseDevice.restype = None
        self.dll.IowKitCloseDevice.argtypes = [ctypes.c_void_p]
        self.dll.IowKitWrite.restype = ctypes.c_uint32
        self.dll.IowKitWrite.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                                         ctypes.c_uint32]

    def _checked(self, name, call):
        ctypes.set_errno(0)
        result = call()
        if result and ctypes.get_errno():
            self.errno_after_success.append(f"{name}: {os.strerror(ctypes.get_errno())}")
        return result

    def open(self):
        return self._checked("IowKitOpenDevice", self.dll.IowKitOpenDevice)

    def close(self, handle):
        self.dll.IowKitCloseDevice(handle)

    def write(self, handle, report, length=None):
        length = len(report) if length is None else length
        return self._checked("IowKitWrite",
                             lambda: self.dll.IowKitWrite(handle, 1, report, length))

    def write_all(self, handle, reports):
        """Writes each report on the LCD pipe; returns the byte counts."""
        return [self.write(handle, report) for report in reports]


LIBRARY = Library(os.environ["IOWKIT_LIBRARY"])


class ModelCase(unittest.TestCase):
    """The cases on one model, which the subclasses below name; one emulator for all of them."""

    model = None
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.device = VirtualIoWarrior(cls.model, RESULTS)

    @classmethod
    def tearDownClass(cls):
        cls.device.stop()

    def setUp(self):
        self.handle = None
        self.addCleanup(self.close)

    def close(self):
        if self.handle:
            LIBRARY.close(self.handle)
            self.handle = None

    def open(self):
        self.handle = LIBRARY.open()
        self.assertTrue(self.handle, f"IowKitOpenDevice found no {self.model}")
        return self.handle

    def lines(self, reports):
        return [report_line(report, self.device.report_size) for report in reports]

    def assert_received(self, start, reports):
        """The device received exactly these reports on the LCD interface since log line start.
        The IOW56's writes are queued by the driver and reach the device a little later."""
        expected = self.lines(reports)
        received = wait_for(
            lambda: (lambda got: got if len(got) >= len(expected) else None)(
                self.device.writes(start)),
            f"{len(expected)} reports to reach the device; got {self.device.writes(start)}")
        self.assertEqual(received, expected)

    def assert_screen(self, lines):
        expected = [line.ljust(20) for line in lines]
        self.assertEqual(self.device.wait_screen(expected), expected)

    def assert_written_whole(self, counts):
        self.assertEqual(counts, [8] * len(counts))
        errno_left = list(LIBRARY.errno_after_success)
        LIBRARY.errno_after_success.clear()
        self.assertEqual(errno_left, [], "errno set by calls that succeeded")

    def test_open_sequence_and_refresh_reach_the_device_byte_for_byte(self):
        start = len(self.device.log())
        self.open()
        reports = OPEN_REPORTS + refresh_reports(LINES)
        self.assert_written_whole(LIBRARY.write_all(self.handle, reports))
        self.assert_received(start, reports)
        self.assert_screen(LINES)

    def test_a_second_process_gets_no_device_while_one_holds_it(self):
        ready_read, ready_write = os.pipe()
        done_read, done_write = os.pipe()
        holder = os.fork()
        if holder == 0:
            # The holder: opens, says so, and keeps the device until told to let go.
            os.close(ready_read)
            os.close(done_write)
            handle = LIBRARY.open()
            os.write(ready_write, b"1" if handle else b"0")
            os.read(done_read, 1)
            if handle:
                LIBRARY.close(handle)
            os._exit(0)
        os.close(ready_write)
        os.close(done_read)
        try:
            self.assertEqual(os.read(ready_read, 1), b"1", "the holder could not open the device")
            self.assertIsNone(LIBRARY.open(), "a second opener got the held device")
        finally:
            os.write(done_write, b"1")
            os.close(done_write)
            os.close(ready_read)
            _, status = os.waitpid(holder, 0)
        self.assertEqual(status, 0)
        # Let go by the other process, the device opens here.
        self.open()
        self.assert_written_whole(LIBRARY.write_all(self.handle, OPEN_REPORTS))

    def test_reopening_after_a_close_and_while_open(self):
        self.open()
        LIBRARY.close(self.handle)
        self.handle = None
        start = len(self.device.log())
        self.open()
        # The program opens again on every Start without closing: the library lets go first.
        self.open()
        self.assert_written_whole(LIBRARY.write_all(self.handle, OPEN_REPORTS))
        self.assert_received(start, OPEN_REPORTS)

    def test_a_report_longer_than_the_interface_takes_never_reaches_the_device(self):
        self.open()
        start = len(self.device.log())
        too_long = bytes([0x05, 0x81, 0x41]) + bytes(self.device.report_size - 2)
        self.assertEqual(LIBRARY.write(self.handle, too_long), 0)
        self.assertEqual(LIBRARY.write(self.handle, OPEN_REPORTS[0], 0), 0)
        # The next report still goes out alone and whole.
        self.assert_written_whole(LIBRARY.write_all(self.handle, OPEN_REPORTS[:1]))
        self.assert_received(start, OPEN_REPORTS[:1])

    def test_unplugged_in_the_middle_of_a_refresh_then_replugged(self):
        self.open()
        reports = refresh_reports(LINES)
        self.assert_written_whole(LIBRARY.write_all(self.handle, OPEN_REPORTS + reports[:10]))
        self.device.unplug()
        started = time.monotonic()
        for report in reports[10:]:
            self.assertEqual(LIBRARY.write(self.handle, report), 0)
        # Nothing waits for a device that has gone; the bound is far above what it takes.
        self.assertLess(time.monotonic() - started, 5)
        last_write = time.monotonic()
        self.device.replug()
        start = len(self.device.log())
        # The library looks for a device that has gone at most once a second; the program's next
        # refresh is a minute later.
        time.sleep(max(0.0, last_write + 1.2 - time.monotonic()))
        later = refresh_reports(LATER_LINES)
        self.assert_written_whole(LIBRARY.write_all(self.handle, later))
        # The replugged LCD lost its set-up with its power: it is given again first.
        self.assert_received(start, SETUP_REPLAY + later)
        self.assert_screen(LATER_LINES)

    def test_a_stalled_device_costs_one_wait_per_refresh_not_one_per_report(self):
        self.open()
        start = len(self.device.log())
        reports = OPEN_REPORTS + refresh_reports(LINES)
        self.assert_written_whole(LIBRARY.write_all(self.handle, reports))
        self.assert_received(start, reports)
        start = len(self.device.log())
        self.device.send("stall")
        self.addCleanup(self.device.send, "unstall")
        queued = QUEUED[self.model]
        for refresh in range(2):
            if refresh:
                time.sleep(1.2)
            started = time.monotonic()
            counts = LIBRARY.write_all(self.handle, refresh_reports(LATER_LINES))
            cost = time.monotonic() - started
            print(f"{self.model}: stalled refresh {refresh + 1} took {cost:.2f} s",
                  file=sys.stderr)
            # Each report would wait its second for the driver: twenty seconds a refresh. The
            # bound only tells the two apart.
            self.assertLess(cost, 5)
            self.assertEqual(counts, [8] * queued + [0] * (20 - queued) if not refresh
                             else [0] * 20)
        # After the first timeout writes fail at once but for one try a second: the second refresh
        # cost one more attempt (the replay's first report). One a report would be forty.
        attempts = self.device.writes(start)
        self.assertLessEqual(len(attempts), REACHED_WHILE_STALLED[self.model], attempts)
        self.device.send("unstall")
        time.sleep(1.2)
        start = len(self.device.log())
        later = refresh_reports(LATER_LINES)
        self.assert_written_whole(LIBRARY.write_all(self.handle, later))
        # Answering again, the device is given the LCD set-up once more before the refresh.
        self.assert_received(start, SETUP_REPLAY + later)
        self.assert_screen(LATER_LINES)


for model_name in virtual.MODELS:
    globals()[f"Library_{model_name}"] = type(f"Library_{model_name}", (ModelCase,),
                                               {"model": model_name})
del ModelCase

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
