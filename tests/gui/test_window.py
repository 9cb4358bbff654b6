"""The main window: size, place and frame, and the window commands as the page calls them."""

import os
import subprocess
import time
import unittest

import kvgui
from kvgui import wait_for, xdotool


class WindowTest(kvgui.ProgramTestCase):
    def settle_geometry(self, expected):
        return wait_for(lambda: self.program.geometry() == expected, 10, 0.05, f"geometry {expected}")

    def test_opens_1180_by_780_centred_frameless_with_minimum_size(self):
        screen_w, screen_h = kvgui.screen_size()
        self.assertEqual(self.program.geometry(), ((screen_w - 1180) // 2, (screen_h - 780) // 2, 1180, 780))
        hints = kvgui.xprop(self.win, "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "WM_NORMAL_HINTS")
        # Motif hints: the decorations flag set and no decorations.
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0,", hints)
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", hints)
        self.assertIn("program specified minimum size: 380 by 480", hints)
        self.assertEqual(kvgui.xprop(self.win, "WM_NAME").split("=", 1)[1].strip(), '"Kivlomar"')
        # The program's own icon, decoded from the compiled-in picture.
        self.assertIn("Icon (32 x 32)", kvgui.xprop(self.win, "_NET_WM_ICON"))

        x, y, _, _ = self.program.geometry()
        subprocess.run(["xdotool", "windowsize", self.win, "200", "150"], check=True)
        self.settle_geometry((x, y, 380, 480))
        subprocess.run(["xdotool", "windowsize", self.win, "1180", "780"], check=True)
        self.settle_geometry((x, y, 1180, 780))

    def test_main_thread_is_named_main(self):
        with open(f"/proc/{self.program.proc.pid}/comm") as f:
            self.assertEqual(f.read().strip(), "main")

    def test_toggle_maximize_answers_the_new_state_and_twice_restores(self):
        before = self.program.geometry()
        full = (0, 0) + kvgui.screen_size()
        self.assertEqual(self.program.invoke("win_is_maximized"), ("ok", False))
        self.assertEqual(self.program.invoke("win_toggle_maximize"), ("ok", True))
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.program.net_wm_state(), what="maximised")
        self.settle_geometry(full)
        self.assertEqual(self.program.invoke("win_is_maximized"), ("ok", True))
        self.assertEqual(self.program.invoke("win_toggle_maximize"), ("ok", False))
        wait_for(lambda: not self.program.net_wm_state(), what="restored")
        self.settle_geometry(before)
        self.assertEqual(self.program.invoke("win_is_maximized"), ("ok", False))

        # Two toggles sent together, before the window manager has answered the first.
        both = self.program.eval("Promise.all([window.__DESKTOP__.invoke('win_toggle_maximize'),"
                                 " window.__DESKTOP__.invoke('win_toggle_maximize')])")
        self.assertEqual(both, [True, False])
        time.sleep(1)
        wait_for(lambda: not self.program.net_wm_state(), what="not maximised")
        self.settle_geometry(before)
        self.assertEqual(self.program.invoke("win_is_maximized"), ("ok", False))

    def test_minimize_answers_null_and_iconifies(self):
        self.assertEqual(self.program.invoke("win_minimize"), ("ok", None))
        wait_for(lambda: "Iconic" in kvgui.xprop(self.win, "WM_STATE"), what="iconified")
        xdotool("windowactivate", "--sync", self.win)
        wait_for(lambda: "Normal" in kvgui.xprop(self.win, "WM_STATE"), what="normal again")

    def test_start_dragging_moves_only_while_the_left_button_is_held(self):
        x, y, w, h = self.program.geometry()
        cx, cy = x + w // 2, y + h // 2
        xdotool("mousemove", "--sync", str(cx), str(cy))

        # No button down: the command answers and the window stays where it is.
        self.assertEqual(self.program.invoke("win_start_dragging"), ("ok", None))
        time.sleep(0.5)
        xdotool("mousemove", "--sync", str(cx + 60), str(cy + 30))
        time.sleep(0.5)
        self.assertEqual(self.program.geometry(), (x, y, w, h))

        # Button held: once the move has begun, the window follows the pointer step for step until the
        # button is released.
        xdotool("mousemove", "--sync", str(cx), str(cy))
        xdotool("mousedown", "1")
        try:
            self.assertEqual(self.program.invoke("win_start_dragging"), ("ok", None))
            px, py = cx, cy

            def moving():
                nonlocal px, py
                px, py = px + 2, py + 1
                xdotool("mousemove", str(px), str(py))
                time.sleep(0.1)
                return self.program.geometry()[:2] != (x, y)

            wait_for(moving, 10, 0, "the move to begin")
            time.sleep(0.2)
            gx, gy, _, _ = self.program.geometry()
            for step in range(1, 9):
                xdotool("mousemove", str(px + 10 * step), str(py + 5 * step))
                time.sleep(0.03)
            self.settle_geometry((gx + 80, gy + 40, w, h))
        finally:
            xdotool("mouseup", "1")
        time.sleep(0.5)
        xdotool("mousemove", "--sync", str(cx + 300), str(cy + 200))
        time.sleep(0.5)
        self.assertEqual(self.program.geometry(), (gx + 80, gy + 40, w, h))
        xdotool("windowmove", "--sync", self.win, str(x), str(y))
        self.settle_geometry((x, y, w, h))


if __name__ == "__main__":
    unittest.main()
