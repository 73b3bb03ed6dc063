"""The program cannot start the display: no device, an LCD that does not answer, no library."""

import re
import time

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
