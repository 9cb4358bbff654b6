"""The tray icon and close-to-tray, against a real XEmbed notification area (trayer) on the display."""

import json
import os
import shutil
import tempfile
import time
import unittest

import kvgui
from kvgui import wait_for, xdotool

SHOW, LOCK, QUIT = 1, 2, 3
LOCK_EVENT = "vault-system-lock"
# Long enough for an icon or a second delivery that should not come.
SETTLE = 1.0


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="kvkeys-")
        cls.key = kvgui.make_key(cls.keys_dir, "tray-key")
        cls.trayer = kvgui.Trayer()

    @classmethod
    def tearDownClass(cls):
        cls.trayer.close()
        shutil.rmtree(cls.keys_dir, ignore_errors=True)

    def setUp(self):
        self.program = kvgui.Program()
        self.program.window()

    def tearDown(self):
        self.program.close()

    def push(self, *inputs):
        outcome, results = self.program.invoke("vault_agent_set", "{keys: %s}" % json.dumps(list(inputs)))
        self.assertEqual(outcome, "ok", results)
        return results

    def good(self, key_id="k"):
        return {"id": key_id, "name": "tray-key", "private_key": self.key.private, "confirm": False}

    def wait_icon(self):
        return wait_for(lambda: len(self.trayer.icons()) == 1, 10, 0.05, "the tray icon")

    def key_count(self):
        return self.program.invoke("vault_agent_status")[1]["key_count"]

    def test_the_first_push_with_keys_builds_the_icon_even_when_none_loads(self):
        self.assertEqual(self.push(), [])
        time.sleep(SETTLE)
        self.assertEqual(self.trayer.icons(), [])

        results = self.push({"id": "bad", "name": "n", "private_key": "not a key"})
        self.assertEqual(list(results[0]), ["id", "error"])
        self.wait_icon()
        self.assertEqual(self.key_count(), 0)

        # Later pushes never build a second icon, and an empty push leaves it in place.
        self.push(self.good())
        self.push()
        time.sleep(SETTLE)
        self.assertEqual(len(self.trayer.icons()), 1)

        # The icon is there but no key is loaded: closing ends the program.
        self.program.fire("window.__DESKTOP__.invoke('win_close')")
        self.assertEqual(self.program.wait_exit(), 0)
        wait_for(lambda: self.trayer.icons() == [], 10, 0.05, "the icon to go with the program")

    def test_closing_hides_to_the_tray_whose_menu_shows_locks_and_quits(self):
        p = self.program
        p.record_events(LOCK_EVENT)
        self.push(self.good())
        self.wait_icon()

        # Closing while a key is loaded hides the window; the agent goes on serving.
        p.fire("window.__DESKTOP__.invoke('win_close')")
        wait_for(lambda: not p.is_mapped(), 10, 0.05, "the window to hide")
        time.sleep(SETTLE)
        self.assertIsNone(p.proc.poll())
        self.assertEqual(kvgui.ssh_add_list(p.socket_path)[0], 0)

        # "lock" while hidden: the store is emptied and both deliveries still reach the page.
        self.trayer.choose(p.proc.pid, LOCK)
        wait_for(lambda: len(p.seen()["dom"]) == 1, 10, 0.05, "the lock event")
        code, out = kvgui.ssh_add_list(p.socket_path)
        self.assertEqual((code, out.strip()), (1, "The agent has no identities."))
        self.assertEqual(self.key_count(), 0)
        time.sleep(SETTLE)
        seen = p.seen()
        self.assertEqual(seen["dom"], [{"event": LOCK_EVENT, "detail": {"reason": "tray"}}])
        self.assertEqual([(e["event"], e["payload"]) for e in seen["framework"]], [(LOCK_EVENT, {"reason": "tray"})])
        self.assertFalse(p.is_mapped())

        # "show" brings the window back, focused.
        self.trayer.choose(p.proc.pid, SHOW)
        wait_for(p.is_mapped, 10, 0.05, "the window to show")
        wait_for(lambda: kvgui.active_window() == p.window(), 10, 0.05, "the window to have the focus")
        # A minimised window comes back unminimised.
        p.fire("window.__DESKTOP__.invoke('win_minimize')")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in p.net_wm_state(), 10, 0.05, "the window to minimise")
        self.trayer.choose(p.proc.pid, SHOW)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in p.net_wm_state() and p.is_mapped(), 10, 0.05,
                 "the window to come back")
        wait_for(lambda: kvgui.active_window() == p.window(), 10, 0.05, "the window to have the focus")
        # The page followed the lock: its notice, and its status area refreshed to no keys.
        wait_for(lambda: p.eval("document.querySelector('.agent-count')?.textContent") == "0", 10, 0.05,
                 "the page's key count")
        self.assertEqual(p.eval("[...document.querySelectorAll('.notice-lock .notice-text')].map(e => e.textContent)"),
                         ["已從系統匣鎖定保險箱"])

        # "lock" again on an empty store sends the event again.
        self.trayer.choose(p.proc.pid, LOCK)
        wait_for(lambda: len(p.seen()["dom"]) == 2, 10, 0.05, "the second lock event")
        time.sleep(SETTLE)
        self.assertEqual(len(p.seen()["framework"]), 2)
        self.assertTrue(p.is_mapped())

        # With the icon there but no key loaded, closing ends the program: shown in the first test. Here a
        # key comes back, the window manager's close hides the window, and "quit" ends the program with 0.
        self.push(self.good())
        xdotool("windowactivate", "--sync", p.window())
        xdotool("key", "alt+F4")
        wait_for(lambda: not p.is_mapped(), 10, 0.05, "the window to hide")
        self.assertIsNone(p.proc.poll())
        self.trayer.choose(p.proc.pid, QUIT)
        self.assertEqual(p.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
