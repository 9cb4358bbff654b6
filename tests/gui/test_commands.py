"""The desktop command bridge: dispatch by exact name, the framework's argument texts, one answer."""

import json
import os
import unittest

import kvgui

PREFIX = 'invalid argument "enabled" for command "vault_lock_on_sleep": '


class CommandTest(kvgui.ProgramTestCase):
    def test_names_that_are_not_one_of_the_twelve_get_the_not_found_error(self):
        for name in ["win_closee", "WIN_CLOSE", "Win_close", "win_close ", " win_close", "win_close\u0000",
                     "", "vault_agent", "unknown"]:
            with self.subTest(name=name):
                self.assertEqual(self.invoke(name), ("error", f"command {json.dumps(name)} not found"))
        self.assertTrue(self.program.eval("document.visibilityState === 'visible'"))

    def test_every_desktop_command_is_handled_and_answers_once(self):
        # Calls that would close or move the window are left to the window tests.
        for name in kvgui.DESKTOP_COMMANDS:
            if name in ("win_close", "win_minimize", "win_toggle_maximize"):
                continue
            with self.subTest(name=name):
                # A second answer would come within moments of the first.
                outcome = self.program.eval(
                    f"new Promise(resolve => {{ let answers = 0, first;"
                    f" window.__DESKTOP__.invoke({json.dumps(name)}, {{}}).then(v => ['ok', v], e => ['error', e])"
                    f"  .then(a => {{ answers++; first = first || a;"
                    f"   setTimeout(() => resolve([answers, first]), 300); }}); }})")
                self.assertEqual(outcome[0], 1)
                self.assertNotEqual(outcome[1], ["error", f'command "{name}" not found'])

    def test_argument_errors_get_the_framework_texts(self):
        cases = [
            ("{}", 'missing required key "enabled"'),
            ("{enabled: 'true'}", 'invalid type: string "true", expected a boolean'),
            ("{enabled: 1}", "invalid type: integer 1, expected a boolean"),
            ("{enabled: null}", "invalid type: null, expected a boolean"),
            ("{Enabled: true}", 'missing required key "enabled"'),
            ("[true]", "invalid type: array, expected a map of arguments"),
            ("new Uint8Array([123, 125])",
             'expected a JSON object holding key "enabled" but received a bytes payload'),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                self.assertEqual(self.invoke("vault_lock_on_sleep", args), ("error", PREFIX + reason))

    def test_a_repeated_member_fails_that_argument(self):
        # Pages built on JSON.stringify cannot repeat a member; a hand-made call can.
        outcome = self.program.eval(r"""new Promise(resolve => {
            const id = 1e9;
            document.addEventListener('desktop-bridge-reply', e => {
                const m = JSON.parse(e.detail); if (m.id === id) resolve(JSON.parse(m.reply));
            });
            document.dispatchEvent(new CustomEvent('desktop-bridge-call', { detail: JSON.stringify({
                id, command: 'vault_lock_on_sleep', kind: 'json', body: '{"enabled": true, "enabled": false}' }) }));
        })""")
        self.assertEqual(outcome, {"ok": False, "error": PREFIX + 'duplicate field "enabled"'})

    def test_extra_members_are_ignored(self):
        # The command's body is reached: its own answer, not an argument error.
        self.assertEqual(self.invoke("vault_lock_on_sleep", "{enabled: true, other: 'x'}"), ("ok", None))
        self.assertEqual(self.invoke("win_is_maximized", "{anything: [1, 2]}"), ("ok", False))

    def test_module_commands_without_a_grant_are_refused(self):
        for name in ["plugin:window|maximize", "plugin:nothing|at_all", "plugin:"]:
            with self.subTest(name=name):
                self.assertEqual(self.invoke(name),
                                 ("error", f"command {json.dumps(name)} is not allowed for this page"))

    def test_ssh_files_of_the_programs_home(self):
        ssh = os.path.join(self.program.home, ".ssh")
        os.makedirs(ssh, mode=0o700, exist_ok=True)
        key = kvgui.make_key(ssh, "id_ed25519")
        with open(key.path, "w", encoding="ascii") as f:
            f.write(key.private)
        self.assertEqual(self.invoke("vault_ssh_dir_read"),
                         ("ok", [{"file": "id_ed25519", "private_key": key.private,
                                  "public_key": key.public + " id_ed25519", "encrypted": False}]))

        args = json.dumps({"config": "Host gui\n  HostName 192.0.2.9\n",
                           "publicKeys": [{"alias": "gui", "public_key": key.public}], "knownHosts": None})
        self.assertEqual(self.invoke("vault_ssh_config_write", args),
                         ("ok", {"path": os.path.join(ssh, "pemvitra_config"), "include_added": True}))
        with open(os.path.join(self.program.home, ".pemvitra", "keys", "gui.pub"), encoding="utf-8") as f:
            self.assertEqual(f.read(), key.public + "\n")
        with open(os.path.join(ssh, "config"), encoding="utf-8") as f:
            self.assertIn("Include ~/.ssh/pemvitra_config\n", f.read())
        self.assertEqual(self.invoke("vault_ssh_config_write", args),
                         ("ok", {"path": os.path.join(ssh, "pemvitra_config"), "include_added": False}))


if __name__ == "__main__":
    unittest.main()
