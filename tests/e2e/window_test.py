"""Each program's window as the window manager sees it: caption, size, no maximise, start state;
on Windows also as Windows itself sees it."""

import re

import kelvora_e2e as e2e

WS_MAXIMIZEBOX = 0x00010000
WS_EX_TOOLWINDOW = 0x00000080
WS_EX_APPWINDOW = 0x00040000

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
                actions = program.xprop(window, "_NET_WM_ALLOWED_ACTIONS")
                self.assertIn("_NET_WM_ACTION_CLOSE", actions)
                self.assertNotIn("MAXIMIZE", actions)
                self.assertIn(f"window state: {state}", program.xprop(window, "WM_STATE"))
                net_state = program.xprop(window, "_NET_WM_STATE")
                self.assertEqual("_NET_WM_STATE_HIDDEN" in net_state, state == "Iconic", net_state)
                self.assertEqual("_NET_WM_STATE_SKIP_TASKBAR" in net_state, skips_taskbar,
                                 net_state)
                if e2e.windows():
                    self.check_as_windows_sees_it(program, state, skips_taskbar)
                # Shown normally (restored, as a person does it), the client area has its size.
                program.restore(window)
                if e2e.windows():
                    self.assertEqual(self.windows_client_size(program), (292, 177))
                else:
                    self.assertEqual(program.client_size(window), (292, 177))
                program.close_window(window)
                self.assertEqual(program.wait_exit(), 0)

    def windows_info(self, program):
        info = program.program_window("info").splitlines()
        self.assertEqual(len(info), 1, info)
        fields = re.fullmatch(r"client (-?\d+) (-?\d+) style 0x(\w+) exstyle 0x(\w+) "
                              r"iconic (\d) owned (\d)", info[0])
        self.assertIsNotNone(fields, info[0])
        return fields.groups()

    def windows_client_size(self, program):
        # Wine draws the frame of some windows itself, so only Windows knows the client area.
        width, height, *_ = self.windows_info(program)
        return int(width), int(height)

    def check_as_windows_sees_it(self, program, state, skips_taskbar):
        _, _, style, exstyle, iconic, owned = self.windows_info(program)
        style, exstyle = int(style, 16), int(exstyle, 16)
        self.assertFalse(style & WS_MAXIMIZEBOX)
        self.assertEqual(iconic == "1", state == "Iconic")
        # Windows gives a button to an unowned window that is no tool window, or to an app window.
        has_button = bool(exstyle & WS_EX_APPWINDOW) or (
            owned == "0" and not exstyle & WS_EX_TOOLWINDOW)
        self.assertEqual(has_button, not skips_taskbar)


if __name__ == "__main__":
    e2e.main()
