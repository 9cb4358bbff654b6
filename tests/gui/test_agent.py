"""The road from the page to an SSH client: keys pushed through the page's bridge, served on the agent's
socket to OpenSSH's own clients, the confirmation dialog, and the events that come back to the page.
No notification-area host runs here."""

import json
import os
import shutil
import tempfile
import time
import unittest

import kvgui
from kvgui import wait_for

SET_PREFIX = 'invalid argument "keys" for command "vault_agent_set": '
# A second delivery, were there one, would follow within moments.
SETTLE = 0.7


def key_input(key_id, key, confirm=False, passphrase=None):
    value = {"id": key_id, "name": os.path.basename(key.path), "private_key": key.private, "confirm": confirm}
    if passphrase is not None:
        value["passphrase"] = passphrase
    return value


class AgentTest(kvgui.ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="kvkeys-")
        cls.plain = kvgui.make_key(cls.keys_dir, "plain")
        cls.locked = kvgui.make_key(cls.keys_dir, "locked", "ecdsa", passphrase="pass 密碼")
        cls.rsa = kvgui.make_key(cls.keys_dir, "rsa", "rsa")
        # A name that must stay intact through both JSON deliveries and the dialog's text.
        cls.asked = kvgui.make_key(cls.keys_dir, 'asked "quoted" \\ 金鑰')
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.keys_dir, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.program.invoke("vault_agent_clear"), ("ok", None))

    def push(self, *inputs):
        return self.program.invoke("vault_agent_set", "{keys: %s}" % json.dumps(list(inputs)))

    def status(self):
        outcome, value = self.program.invoke("vault_agent_status")
        self.assertEqual(outcome, "ok", value)
        return value

    def wait_running(self):
        return wait_for(lambda: self.status()["running"], 10, 0.05, "the agent to run")

    def listed_fingerprints(self):
        code, out = kvgui.ssh_add_list(self.program.socket_path)
        self.assertEqual(code, 0, out)
        return [line.split()[1] for line in out.splitlines()]

    def test_a_push_loads_the_keys_that_openssh_then_lists(self):
        self.wait_running()
        self.assertEqual(self.status(), {"running": True, "socket_path": self.program.socket_path,
                                         "key_count": 0, "keys": []})

        outcome, results = self.push(key_input("k1", self.plain), key_input("k2", self.locked, passphrase="pass 密碼"),
                                     key_input("k3", self.locked, passphrase="wrong"), key_input("k4", self.rsa))
        self.assertEqual(outcome, "ok", results)
        self.assertEqual([list(r) for r in results],
                         [["id", "fingerprint", "public_key"], ["id", "fingerprint", "public_key"], ["id", "error"],
                          ["id", "fingerprint", "public_key"]])
        self.assertEqual([r["id"] for r in results], ["k1", "k2", "k3", "k4"])
        self.assertEqual(results[2]["error"], "私鑰密碼不正確")
        loaded = [self.plain, self.locked, self.rsa]
        for result, key in zip([results[0], results[1], results[3]], loaded):
            self.assertEqual(result["fingerprint"], key.fingerprint)
            self.assertEqual(" ".join(result["public_key"].split()[:2]), key.public)

        self.assertEqual(self.listed_fingerprints(), [k.fingerprint for k in loaded])
        expected_status = {"running": True, "socket_path": self.program.socket_path, "key_count": 3,
                           "keys": [{"id": i, "name": os.path.basename(k.path), "fingerprint": k.fingerprint}
                                    for i, k in zip(["k1", "k2", "k4"], loaded)]}
        self.assertEqual(self.status(), expected_status)
        # The page's own status area shows the same count once it refreshes.
        self.program.eval("document.getElementById('agent-refresh').click(), true")
        wait_for(lambda: self.program.eval("document.querySelector('.agent-count')?.textContent") == "3", 10, 0.05,
                 "the page's key count")

        # One bad element fails the whole push and leaves the keys as they were.
        good = key_input("k9", self.plain)
        for element, reason in [
            (dict(good, confirm="true"), 'invalid type: string "true", expected a boolean'),
            (dict(good, confirm=None), "invalid type: null, expected a boolean"),
            ({"id": "k9", "private_key": self.plain.private}, 'missing field "name"'),
            (["k9", "only two"], "invalid length 2, expected struct KeyInput with 5 elements"),
            ("k9", 'invalid type: string "k9", expected struct KeyInput'),
        ]:
            with self.subTest(element=element):
                self.assertEqual(self.push(good, element), ("error", SET_PREFIX + reason))
        self.assertEqual(self.status(), expected_status)

        # The other accepted forms: no confirm, null passphrase, extra members and other order, the array form.
        outcome, results = self.push({"private_key": self.plain.private, "extra": [1], "name": "n", "id": "a",
                                      "passphrase": None},
                                     ["b", "r", self.rsa.private])
        self.assertEqual(outcome, "ok", results)
        self.assertEqual([r.get("fingerprint") for r in results], [self.plain.fingerprint, self.rsa.fingerprint])
        self.assertEqual(self.listed_fingerprints(), [self.plain.fingerprint, self.rsa.fingerprint])

        self.assertEqual(self.program.invoke("vault_lock_on_sleep", "{enabled: false}"), ("ok", None))
        self.assertEqual(self.program.invoke("vault_agent_clear"), ("ok", None))
        code, out = kvgui.ssh_add_list(self.program.socket_path)
        self.assertEqual((code, out.strip()), (1, "The agent has no identities."))
        self.assertEqual(self.status()["keys"], [])

    def test_a_confirmed_key_asks_and_the_page_hears_of_each_signature(self):
        p = self.program
        self.wait_running()
        outcome, _ = self.push(key_input("asked-id", self.asked, confirm=True), key_input("plain-id", self.plain))
        self.assertEqual(outcome, "ok")
        p.record_events("vault-agent-used")
        p.eval("document.getElementById('notice-list').replaceChildren(), true")
        used = {"client": "", "id": "asked-id", "name": os.path.basename(self.asked.path)}

        # Enter presses the default button "允許": the signature is made and the page hears of it once per road.
        signing = kvgui.start_signing(p.socket_path, self.asked)
        kvgui.answer_dialog("Return")
        out, err = signing.communicate(timeout=30)
        self.assertEqual(signing.returncode, 0, err)
        self.assertTrue(out.startswith(b"-----BEGIN SSH SIGNATURE-----"))
        time.sleep(SETTLE)
        seen = p.seen()
        self.assertEqual(len(seen["framework"]), 1, seen)
        self.assertEqual(seen["framework"][0]["event"], "vault-agent-used")
        self.assertIsInstance(seen["framework"][0]["id"], int)
        self.assertEqual(seen["framework"][0]["payload"], used)
        self.assertEqual(seen["dom"], [{"event": "vault-agent-used", "detail": used}])
        # The page shows it once, with the key's name.
        self.assertEqual(p.eval("[...document.querySelectorAll('.notice-used .notice-text')].map(e => e.textContent)"),
                         [f"有程式已使用 SSH 金鑰「{used['name']}」"])
        # The page follows the event module; a DOM event alone draws no notice.
        p.eval("window.dispatchEvent(new CustomEvent('vault-agent-used', { detail: { client: '', id: 'x', name: 'x' } })),"
               " true")
        self.assertEqual(p.eval("document.querySelectorAll('.notice-used').length"), 1)

        # Escape refuses: no signature, nothing sent to the page.
        p.eval("(window.__seen.framework.length = 0, window.__seen.dom.length = 0, true)")
        signing = kvgui.start_signing(p.socket_path, self.asked)
        kvgui.answer_dialog("Escape")
        signing.communicate(timeout=30)
        self.assertNotEqual(signing.returncode, 0)
        time.sleep(SETTLE)
        self.assertEqual(p.seen(), {"framework": [], "dom": []})

        # Two requests at once: two dialogs, each answering only its own caller.
        first = kvgui.start_signing(p.socket_path, self.asked)
        second = kvgui.start_signing(p.socket_path, self.asked)
        both = wait_for(lambda: (lambda d: d if len(d) == 2 else None)(kvgui.dialogs()), 20, 0.1, "two dialogs")
        kvgui.press_in_dialog(both[0], "Escape")
        wait_for(lambda: (first.poll() is None) != (second.poll() is None), 20, 0.05, "one request to end")
        refused = first if first.poll() is not None else second
        waiting = second if refused is first else first
        self.assertNotEqual(refused.wait(), 0)
        time.sleep(SETTLE)
        self.assertIsNone(waiting.poll())
        self.assertEqual(kvgui.dialogs(), [both[1]])
        kvgui.answer_dialog("Return")
        self.assertEqual(waiting.wait(30), 0)
        for proc in (first, second):
            proc.communicate()
        time.sleep(SETTLE)
        self.assertEqual(len(p.seen()["dom"]), 1)

        # A key without confirmation signs at once; after unlisten only the DOM road still delivers.
        p.eval("(async () => { await window.__unlisten['vault-agent-used']();"
               " window.__seen.framework.length = 0; window.__seen.dom.length = 0; return true; })()")
        signing = kvgui.start_signing(p.socket_path, self.plain)
        _, err = signing.communicate(timeout=30)
        self.assertEqual(signing.returncode, 0, err)
        self.assertEqual(kvgui.dialogs(), [])
        wait_for(lambda: p.seen()["dom"], 10, 0.05, "the DOM event")
        time.sleep(SETTLE)
        self.assertEqual(p.seen(), {"framework": [], "dom": [
            {"event": "vault-agent-used", "detail": {"client": "", "id": "plain-id", "name": "plain"}}]})
        self.assertEqual(p.invoke("vault_agent_clear"), ("ok", None))

    def test_a_second_copy_finds_the_socket_taken_and_leaves_it_alone(self):
        self.wait_running()
        self.assertEqual(self.push(key_input("k1", self.plain))[0], "ok")
        second = kvgui.Program(runtime_dir=self.program.runtime_dir)
        try:
            time.sleep(1)  # the second agent's attempt to listen is over by now
            status = second.invoke("vault_agent_status")
            self.assertEqual(status, ("ok", {"running": False, "socket_path": self.program.socket_path,
                                             "key_count": 0, "keys": []}))
            self.assertEqual(self.listed_fingerprints(), [self.plain.fingerprint])
            second.fire("window.__DESKTOP__.invoke('win_close')")
            self.assertEqual(second.wait_exit(), 0)
        finally:
            second.close()
        self.assertEqual(self.listed_fingerprints(), [self.plain.fingerprint])
        self.assertTrue(self.status()["running"])
        self.assertEqual(self.program.invoke("vault_agent_clear"), ("ok", None))


class NoTrayHostTest(unittest.TestCase):
    def test_a_tray_that_could_not_be_built_is_tried_again_by_the_next_push(self):
        keys_dir = tempfile.mkdtemp(prefix="kvkeys-")
        program = kvgui.Program()
        trayer = None
        try:
            program.window()
            key = kvgui.make_key(keys_dir, "plain")
            push = lambda: program.invoke("vault_agent_set", "{keys: %s}" % json.dumps([key_input("k", key)]))
            self.assertEqual(push()[0], "ok")
            trayer = kvgui.Trayer()
            time.sleep(SETTLE)
            self.assertEqual(trayer.icons(), [])
            self.assertEqual(push()[0], "ok")
            wait_for(lambda: len(trayer.icons()) == 1, 10, 0.05, "the tray icon")
            program.fire("window.__DESKTOP__.invoke('win_close')")
            wait_for(lambda: not program.is_mapped(), 10, 0.05, "the window to hide")
            self.assertIsNone(program.proc.poll())
        finally:
            program.close()
            if trayer:
                trayer.close()
            shutil.rmtree(keys_dir, ignore_errors=True)

    def test_closing_with_keys_loaded_ends_the_program_when_no_tray_can_be_shown(self):
        keys_dir = tempfile.mkdtemp(prefix="kvkeys-")
        program = kvgui.Program()
        try:
            key = kvgui.make_key(keys_dir, "plain")
            outcome, results = program.invoke("vault_agent_set", "{keys: %s}" % json.dumps([key_input("k", key)]))
            self.assertEqual(outcome, "ok", results)
            self.assertEqual(program.invoke("vault_agent_status")[1]["key_count"], 1)
            program.fire("window.__DESKTOP__.invoke('win_close')")
            self.assertEqual(program.wait_exit(), 0)
        finally:
            program.close()
            shutil.rmtree(keys_dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
