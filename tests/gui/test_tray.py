"""The tray icon and close-to-tray against real notification areas: an XEmbed tray (trayer) on the display,
and a StatusNotifier watcher with its host on the session bus."""

import glob
import json
import os
import shutil
import tempfile
import time
import unittest

import kvgui
from kvgui import wait_for, xdotool

SHOW, LOCK, QUIT = MENU = ["顯示Kivlomar", "鎖定保險箱", "結束"]
TOOLTIP = "Kivlomar保險箱"
LOCK_EVENT = "vault-system-lock"
# Long enough for an icon or a second delivery that should not come, or for the program to see a tray go.
SETTLE = 1.0


class TrayCases:
    """What every kind of notification area must give alike. A subclass starts its tray and says how to
    count the program's icons in it, choose from the icon's menu, and take the tray away and bring it back."""

    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="kvkeys-")
        cls.key = kvgui.make_key(cls.keys_dir, "tray-key")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys_dir, ignore_errors=True)

    def setUp(self):
        self.start_tray()
        self.start_program()

    def tearDown(self):
        self.program.close()
        self.close_tray()

    def start_program(self):
        self.program = kvgui.Program()
        self.program.window()

    def push(self, *inputs):
        outcome, results = self.program.invoke("vault_agent_set", "{keys: %s}" % json.dumps(list(inputs)))
        self.assertEqual(outcome, "ok", results)
        return results

    def good(self, key_id="k"):
        return {"id": key_id, "name": "tray-key", "private_key": self.key.private, "confirm": False}

    def wait_icon(self):
        return wait_for(lambda: self.icons() == 1, 10, 0.05, "the tray icon")

    def key_count(self):
        return self.program.invoke("vault_agent_status")[1]["key_count"]

    def close_window(self):
        self.program.fire("window.__DESKTOP__.invoke('win_close')")

    def test_the_first_push_with_keys_builds_the_icon_even_when_none_loads(self):
        self.assertEqual(self.push(), [])
        time.sleep(SETTLE)
        self.assertEqual(self.icons(), 0)

        results = self.push({"id": "bad", "name": "n", "private_key": "not a key"})
        self.assertEqual(list(results[0]), ["id", "error"])
        self.wait_icon()
        self.assertEqual(self.key_count(), 0)

        # Later pushes never build a second icon, and an empty push leaves it in place.
        self.push(self.good())
        self.push()
        time.sleep(SETTLE)
        self.assertEqual(self.icons(), 1)

        # The icon is there but no key is loaded: closing ends the program.
        self.close_window()
        self.assertEqual(self.program.wait_exit(), 0)
        wait_for(lambda: self.icons() == 0, 10, 0.05, "the icon to go with the program")

    def test_closing_hides_to_the_tray_whose_menu_shows_locks_and_quits(self):
        p = self.program
        p.record_events(LOCK_EVENT)
        self.push(self.good())
        self.wait_icon()

        # Closing while a key is loaded hides the window; the agent goes on serving.
        self.close_window()
        wait_for(lambda: not p.is_mapped(), 10, 0.05, "the window to hide")
        time.sleep(SETTLE)
        self.assertIsNone(p.proc.poll())
        self.assertEqual(kvgui.ssh_add_list(p.socket_path)[0], 0)

        # "lock" while hidden: the store is emptied and both deliveries still reach the page.
        self.choose(LOCK)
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
        self.choose(SHOW)
        wait_for(p.is_mapped, 10, 0.05, "the window to show")
        wait_for(lambda: kvgui.active_window() == p.window(), 10, 0.05, "the window to have the focus")
        # A minimised window comes back unminimised.
        p.fire("window.__DESKTOP__.invoke('win_minimize')")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in p.net_wm_state(), 10, 0.05, "the window to minimise")
        self.choose(SHOW)
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in p.net_wm_state() and p.is_mapped(), 10, 0.05,
                 "the window to come back")
        wait_for(lambda: kvgui.active_window() == p.window(), 10, 0.05, "the window to have the focus")
        # The page followed the lock: its notice, and its status area refreshed to no keys.
        wait_for(lambda: p.eval("document.querySelector('.agent-count')?.textContent") == "0", 10, 0.05,
                 "the page's key count")
        self.assertEqual(p.eval("[...document.querySelectorAll('.notice-lock .notice-text')].map(e => e.textContent)"),
                         ["已從系統匣鎖定保險箱"])

        # "lock" again on an empty store sends the event again.
        self.choose(LOCK)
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
        self.choose(QUIT)
        self.assertEqual(p.wait_exit(), 0)

    def test_with_the_tray_gone_closing_ends_the_program_though_keys_are_loaded(self):
        for n, (what, take_away) in enumerate(self.ways_to_lose_the_tray()):
            with self.subTest(gone=what):
                if n:
                    self.program.close()
                    self.close_tray()
                    self.start_tray()
                    self.start_program()
                self.push(self.good())
                self.wait_icon()
                take_away()
                time.sleep(SETTLE)
                # No icon would bring a hidden window back: the window closes as it would without keys.
                self.close_window()
                self.assertEqual(self.program.wait_exit(), 0)

    def test_a_tray_that_comes_back_shows_the_icon_again_and_closing_hides_to_it(self):
        p = self.program
        self.push(self.good())
        self.wait_icon()
        self.take_tray_away()
        time.sleep(SETTLE)
        self.bring_tray_back()
        self.wait_icon()

        self.close_window()
        wait_for(lambda: not p.is_mapped(), 10, 0.05, "the window to hide")
        self.choose(SHOW)
        wait_for(p.is_mapped, 10, 0.05, "the window to show")
        self.choose(QUIT)
        self.assertEqual(p.wait_exit(), 0)


class XEmbedTrayTest(TrayCases, unittest.TestCase):
    def start_tray(self):
        self.trayer = kvgui.Trayer()

    def close_tray(self):
        self.trayer.close()

    def icons(self):
        return len(self.trayer.icons())

    def choose(self, label):
        self.trayer.choose(self.program.proc.pid, MENU.index(label) + 1)

    def ways_to_lose_the_tray(self):
        return [("trayer", lambda: self.trayer.close())]

    def take_tray_away(self):
        self.trayer.close()

    def bring_tray_back(self):
        self.trayer = kvgui.Trayer()


class StatusNotifierTrayTest(TrayCases, unittest.TestCase):
    def start_tray(self):
        self.tray = kvgui.StatusNotifierTray()
        self.trayer = None

    def close_tray(self):
        self.tray.close()
        if self.trayer:
            self.trayer.close()

    def icons(self):
        return len(self.tray.items_of(self.program.proc.pid))

    def choose(self, label):
        self.tray.choose(self.program.proc.pid, label)

    def ways_to_lose_the_tray(self):
        return [("watcher", lambda: self.tray.stop_watcher()), ("host", lambda: self.tray.stop_host())]

    def take_tray_away(self):
        self.tray.stop_watcher()

    def bring_tray_back(self):
        # A desktop brings its panel back whole: Debian's host registers only with the watcher it started
        # beside.
        self.tray.stop_host()
        self.tray.start_watcher()
        self.tray.start_host()

    def test_the_item_shows_the_program_icon_and_tooltip_and_its_menu(self):
        self.push(self.good())
        self.wait_icon()
        [item] = self.tray.items_of(self.program.proc.pid)
        props = self.tray.properties(item)
        self.assertEqual({k: props[k] for k in ("Id", "Category", "Status", "Title", "IconName", "IconAccessibleDesc")},
                         {"Id": "kivlomar-vault", "Category": "ApplicationStatus", "Status": "Active",
                          "Title": TOOLTIP, "IconName": "kivlomar", "IconAccessibleDesc": TOOLTIP})
        # The icon name resolves in the theme folder the item names: the program's own icon.
        self.assertTrue(glob.glob(os.path.join(props["IconThemePath"], "hicolor", "*", "apps", "kivlomar.png")),
                        props["IconThemePath"])
        self.assertIn(item, [tuple(e) for e in self.tray.watcher_get("RegisteredSNIEntries")])
        self.assertEqual([label for _, label in self.tray.menu(item)], MENU)

    def test_a_desktop_with_both_trays_gets_the_item_and_the_xembed_icon_only_once_the_watcher_goes(self):
        p = self.program
        self.trayer = kvgui.Trayer()
        self.push(self.good())
        self.wait_icon()
        time.sleep(SETTLE)
        self.assertEqual(self.trayer.icons(), [])

        # Without a watcher the indicator library shows its item in the XEmbed tray: the window hides to it.
        self.tray.stop_watcher()
        wait_for(lambda: len(self.trayer.icons()) == 1, 10, 0.05, "the icon in the XEmbed tray")
        self.close_window()
        wait_for(lambda: not p.is_mapped(), 10, 0.05, "the window to hide")
        self.trayer.choose(p.proc.pid, MENU.index(SHOW) + 1)
        wait_for(p.is_mapped, 10, 0.05, "the window to show")

        # With the watcher back the item leaves the XEmbed tray and registers again.
        self.tray.stop_host()
        self.tray.start_watcher()
        self.tray.start_host()
        self.wait_icon()
        wait_for(lambda: self.trayer.icons() == [], 10, 0.05, "the icon to leave the XEmbed tray")
        self.choose(QUIT)
        self.assertEqual(p.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
