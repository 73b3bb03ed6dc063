"""Each program's window as the window manager sees it: caption, size, no maximise, start state."""

import kelvora_e2e as e2e

START = {
    "Kelvora": ("Normal", False),
    "Kelvora minimiert": ("Iconic", False),
    "Kelvora unsichtbar": ("Iconic", True),
}


class Window(e2e.ProgramTest):
    def test_each_program_window(self):
        for name in e2e.PROGRAMS:
            with self.subTest(name):
                program = e2e.Program(self, name)
                program.wait_log(5 + e2e.REFRESH_REPORTS, "open and first refresh")
                window = program.wait_window()
                state, skips_taskbar = START[name]
                self.assertIn(f'"{e2e.CAPTION}"', program.xprop(window, "WM_NAME"))
                self.assertEqual(program.client_size(window), (292, 177))
                actions = program.xprop(window, "_NET_WM_ALLOWED_ACTIONS")
                self.assertIn("_NET_WM_ACTION_CLOSE", actions)
                self.assertNotIn("MAXIMIZE", actions)
                self.assertIn(f"window state: {state}", program.xprop(window, "WM_STATE"))
                net_state = program.xprop(window, "_NET_WM_STATE")
                self.assertEqual("_NET_WM_STATE_HIDDEN" in net_state, state == "Iconic", net_state)
                self.assertEqual("_NET_WM_STATE_SKIP_TASKBAR" in net_state, skips_taskbar,
                                 net_state)
                program.close_window(window)
                self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    e2e.main()
