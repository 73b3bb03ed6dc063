"""Stop and Start with the button: pausing leaves the LCD as it is, starting again reopens it."""

import time

import kelvora_e2e as e2e


class RunControl(e2e.ProgramTest):
    def test_stop_then_start_again(self):
        program = e2e.Program(self)
        first = len(program.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh"))
        window = program.wait_window()
        first_handle = program.log()[0].split()[1]
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) > 1, e2e.WAIT,
                          "the status in the label")
        screen = e2e.deadline_wait(lambda: e2e.shows_status(program.screen()), e2e.WAIT,
                                   "the status on the LCD")

        # Stop: the label empties, nothing more goes to the device, the LCD keeps its lines.
        program.click(window, *e2e.BUTTON_CENTRE)
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) == 1, e2e.WAIT,
                          "the label to empty after Stop")
        time.sleep(2)
        self.assertEqual(len(program.log()), first, program.log()[first:])
        self.assertEqual(program.screen(), screen)

        # Start: the device is opened again (the library lets go of its earlier handle itself),
        # initialised, and refreshed at once.
        program.click(window, *e2e.BUTTON_CENTRE)
        log = program.wait_log(first + 5 + e2e.REFRESH_REPORTS, "reopen and refresh")[first:]
        if log[0].startswith("close "):
            self.assertEqual(log[0], "close " + first_handle)
            log = program.wait_log(first + 6 + e2e.REFRESH_REPORTS)[first + 1:]
        e2e.log_is_open_then_refresh(self, log)
        self.assertNotEqual(log[0].split()[1], first_handle)
        e2e.deadline_wait(lambda: program.colours(window, e2e.LABEL_INSIDE) > 1, e2e.WAIT,
                          "the status in the label after Start")
        self.assertTrue(program.running())


if __name__ == "__main__":
    e2e.main()
