"""How the program ends, and what it keeps between runs."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import kvgui
from kvgui import xdotool


class LifecycleTest(unittest.TestCase):
    def test_win_close_ends_the_program_with_0(self):
        program = kvgui.Program()
        try:
            program.fire("window.__DESKTOP__.invoke('win_close')")
            self.assertEqual(program.wait_exit(), 0)
        finally:
            program.close()

    def test_a_normal_end_removes_the_agent_socket_and_its_lock_file(self):
        program = kvgui.Program()
        try:
            lock_path = program.socket_path + ".lock"
            kvgui.wait_for(lambda: os.path.exists(program.socket_path), 10, 0.05, "the agent's socket")
            self.assertTrue(os.path.exists(lock_path))
            program.fire("window.__DESKTOP__.invoke('win_close')")
            self.assertEqual(program.wait_exit(), 0)
            self.assertFalse(os.path.lexists(program.socket_path))
            self.assertFalse(os.path.lexists(lock_path))
        finally:
            program.close()

    def test_closing_from_the_window_manager_ends_the_program_with_0(self):
        program = kvgui.Program()
        try:
            xdotool("windowactivate", "--sync", program.window())
            xdotool("key", "alt+F4")
            self.assertEqual(program.wait_exit(), 0)
        finally:
            program.close()

    def test_an_application_that_cannot_be_built_is_a_fatal_stop(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        home = tempfile.mkdtemp(prefix="kvgui-")
        try:
            env["HOME"] = home
            run = subprocess.run([kvgui.PROGRAM], env=env, capture_output=True, timeout=60)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(run.returncode, -signal.SIGABRT)
        report = run.stderr.decode()
        self.assertIn("thread 'main'", report)
        self.assertIn("桌面殼層啟動失敗: cannot open the display", report)

    def test_local_storage_persists_across_runs(self):
        home = tempfile.mkdtemp(prefix="kvgui-")
        try:
            first = kvgui.Program(home=home)
            try:
                self.assertIsNone(first.eval("localStorage.getItem('kept')"))
                first.eval("localStorage.setItem('kept', 'from the first run')")
                first.fire("window.__DESKTOP__.invoke('win_close')")
                self.assertEqual(first.wait_exit(), 0)
            finally:
                first.close()
            second = kvgui.Program(home=home)
            try:
                self.assertEqual(second.eval("localStorage.getItem('kept')"), "from the first run")
            finally:
                second.close()
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
