"""The program cannot start the display: no device, an LCD that does not answer, no library."""

import glob
import re
import time
import unittest

import kelvora_e2e as e2e


class OpenFailure(e2e.ProgramTest):
    def test_no_device_and_silent_lcd(self):
        cases = [
            ("none", "Can not open device!", [r"open none"]),
            ("mute", "LCD not present", [r"open 0x[0-9A-F]+", r"write 1 04 01 00 00 00 00 00 00 -> 0",
                                         r"write 1 04 00 00 00 00 00 00 00 -> 0"]),
        ]
        for device, message, expected_log in cases:
            with self.subTest(device):
                program = e2e.Program(self, device=device)
                box = program.wait_window("Error")
                e2e.deadline_wait(lambda: message in program.stderr(), e2e.WAIT,
                                  f"{message!r} on standard error")
                self.assert_log(program, expected_log)
                # No status anywhere: the LCD shows nothing, and no window shows the lines.
                self.assertNotIn("IP is", "\n".join(program.screen()))
                for window in program.windows_named(e2e.CAPTION):
                    if "window state: Normal" in program.xprop(window, "WM_STATE"):
                        self.assertEqual(program.colours(window, e2e.LABEL_INSIDE), 1)
                program.dismiss(box)
                self.assertEqual(program.wait_exit(), 1)
                self.assert_log(program, expected_log)

    @unittest.skipUnless(e2e.CONFIG.own_library, "no folder of our own device library given")
    def test_our_library_says_why_in_the_box_and_on_standard_error(self):
        if glob.glob("/sys/class/usbmisc/iowarrior*"):
            self.skipTest("an IO-Warrior is attached to this machine")
        # No IO-Warrior here (and none under wine): the cause is that there is none.
        if e2e.windows():
            cause = ("no IO-Warrior found (no HID device with vendor ID 07C0); check that Device "
                     "Manager lists it under \"Human Interface Devices\" (README.txt beside "
                     "Kelvora.exe, \"If Kelvora shows an error\")")
        else:
            cause = ("no IO-Warrior found (no /dev/usb/iowarriorN node); check that "
                     "\"lsusb -d 07c0:\" lists it and that the iowarrior driver is loaded "
                     "(\"sudo modprobe iowarrior\")")
        program = e2e.Program(self, library=e2e.CONFIG.own_library)
        box = program.wait_window("Error")
        e2e.deadline_wait(lambda: "Can not open device!" in program.stderr(), e2e.WAIT,
                          "the message on standard error")
        # The library's line, then the program's message (the toolkit may say things of its own).
        self.assertIn(f"iowkit: {cause}\nCan not open device!\n",
                      program.stderr().replace("\r\n", "\n"))
        if e2e.windows():
            # What the box shows, as Windows reads its texts.
            shown = program.program_window("box").replace("\r\n", "\n")
            self.assertEqual(shown, f"Can not open device!\n\n{cause}\n--\n")
        program.dismiss(box)
        self.assertEqual(program.wait_exit(), 1)

    def assert_log(self, program, expected):
        log = program.log()
        self.assertEqual(len(log), len(expected), log)
        for line, pattern in zip(log, expected):
            self.assertRegex(line, "^" + pattern + "$")

    def test_no_device_library(self):
        program = e2e.Program(self, library=False)
        library = "iowkit.dll" if e2e.windows() else "libiowkit.so.1"

        def message_box():
            for window in program.windows_named(None, "."):
                title = program.xprop(window, "WM_NAME")
                if "window state: Normal" in program.xprop(window, "WM_STATE") and \
                        e2e.CAPTION not in title:
                    return window
            return None

        box = e2e.deadline_wait(message_box, e2e.WAIT, "the toolkit's error message")
        e2e.deadline_wait(lambda: library in program.stderr(), e2e.WAIT,
                          f"{library} named on standard error")
        program.dismiss(box)
        self.assertNotEqual(program.wait_exit(), 0)
        self.assertEqual(program.log(), [])


if __name__ == "__main__":
    e2e.main()
