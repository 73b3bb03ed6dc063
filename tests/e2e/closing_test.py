"""Ending the program the normal ways: the LCD is switched off and the device closed, exit 0; and
on an unexpected failure: the LCD is switched off and the device closed all the same."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import kelvora_e2e as e2e


class Closing(e2e.ProgramTest):
    def start(self, name="Kelvora"):
        program = e2e.Program(self, name)
        program.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh")
        return program

    def assert_closed_the_normal_way(self, program, status):
        handle = program.log()[0].split()[1]
        self.assertEqual(status, 0, program.stderr())
        log = program.log()
        self.assertEqual(log[-2:], [e2e.DISABLE_REPORT, "close " + handle], log)
        self.assertEqual(program.screen(), ["LCD off"])

    def test_closing_the_window_of_each_program(self):
        for name in e2e.PROGRAMS:
            with self.subTest(name):
                program = self.start(name)
                program.close_window(program.wait_window())
                self.assert_closed_the_normal_way(program, program.wait_exit())

    def test_closing_the_window_while_stopped(self):
        program = self.start()
        window = program.wait_window()
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) > 1, e2e.WAIT,
                          "the status in the label")
        program.click(window, *e2e.BUTTON_CENTRE)
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) == 1, e2e.WAIT,
                          "the label to empty after Stop")
        program.close_window(window)
        self.assert_closed_the_normal_way(program, program.wait_exit())

    @unittest.skipIf(e2e.windows(), "signals are the Linux termination requests")
    def test_termination_signals(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                program = self.start()
                program.wait_window()
                os.kill(program.process.pid, number)
                self.assert_closed_the_normal_way(program, program.wait_exit())

    @unittest.skipIf(e2e.windows(), "/proc/meminfo is replaced in a mount namespace on Linux")
    def test_unexpected_failure(self):
        # A /proc/meminfo that cannot be read as numbers, in a mount namespace of the program's
        # own: the first refresh fails, after the display was opened.
        if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"]).returncode != 0:
            self.skipTest("a mount namespace of the test's own needs root")
        directory = tempfile.mkdtemp(prefix="kelvora-e2e-meminfo-")
        self.addCleanup(shutil.rmtree, directory, True)
        meminfo = os.path.join(directory, "meminfo")
        with open(meminfo, "w") as unusable:
            unusable.write("MemTotal: many kB\nMemAvailable: some kB\n")
        wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" /proc/meminfo && exec "$@"', meminfo]
        program = e2e.Program(self, wrapper=wrapper)
        program.wait_window("Kelvora")
        self.assertIn("unexpected error", program.stderr())
        # While the failure's box is up, the LCD is off and the device closed already.
        handle = program.log()[0].split()[1]
        self.assertEqual(program.log()[-2:], [e2e.DISABLE_REPORT, "close " + handle])
        self.assertEqual(program.screen(), ["LCD off"])
        # A termination request dismisses the box; the program still ends as failed.
        os.kill(program.process.pid, signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 2, program.stderr())
        self.assertEqual(program.log()[-2:], [e2e.DISABLE_REPORT, "close " + handle])

    @unittest.skipIf(e2e.windows(), "the display server is an X server on Linux")
    def test_display_server_ending_first(self):
        # A session whose display server goes before its programs: Qt ends the program itself
        # (status 1), and the LCD still goes off.
        program = self.start()
        program.wait_window()
        self.display.stop()
        status = program.wait_exit()
        self.assertNotEqual(status, 0, program.stderr())
        handle = program.log()[0].split()[1]
        self.assertEqual(program.log()[-2:], [e2e.DISABLE_REPORT, "close " + handle])
        self.assertEqual(program.screen(), ["LCD off"])

    @unittest.skipUnless(e2e.windows(), "logoff and shutdown are the Windows termination requests")
    def test_logoff_and_shutdown(self):
        for reason in ("logoff", "shutdown"):
            with self.subTest(reason):
                program = self.start()
                program.wait_window()
                program.program_window(reason)
                self.assert_closed_the_normal_way(program, program.wait_exit())


if __name__ == "__main__":
    e2e.main()
