"""Texts that are not UTF-8 reach the shell from outside (a key's own comment, the runtime folder's name):
every answer and event still goes out, with U+FFFD in place of each invalid sequence, and the agent serves
the key and the socket as they are."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import kvgui
from kvgui import wait_for


def foreign_key(folder, comment):
    """An Ed25519 key made by ssh-keygen whose comment is the given bytes; returns (private text, path)."""
    path = os.path.join(folder, "foreign")
    subprocess.run([b"ssh-keygen", b"-q", b"-t", b"ed25519", b"-N", b"", b"-C", comment, b"-f", path.encode()],
                   check=True, stdin=subprocess.DEVNULL)
    with open(path, encoding="ascii") as f:
        private = f.read()
    os.remove(path)
    return private, path


def replaced(raw):
    return raw.decode("utf-8", "replace")


class ForeignBytesTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kvbytes-")
        self.addCleanup(shutil.rmtree, self.top, True)
        # The runtime folder's own name is not UTF-8: the socket lives under it as it is.
        self.runtime_raw = os.path.join(self.top.encode(), b"run\xe9")
        self.program = kvgui.Program(runtime_dir=os.fsdecode(self.runtime_raw))
        self.addCleanup(self.program.close)

    def status(self):
        outcome, value = self.program.invoke("vault_agent_status")
        self.assertEqual(outcome, "ok", value)
        return value

    def test_a_key_with_a_foreign_comment_loads_under_a_foreign_runtime_folder(self):
        p = self.program
        socket_raw = os.path.join(self.runtime_raw, b"pemvitra-ssh-agent")
        # The path reported is the path served, its invalid byte shown as U+FFFD.
        status = wait_for(lambda: (lambda s: s if s["running"] else None)(self.status()), 10, 0.05,
                          "the agent to run")
        self.assertEqual(status["socket_path"], replaced(socket_raw))
        self.assertTrue(os.path.exists(socket_raw))

        comment = b"caf\xe9 \xff\xfe end"
        private, path = foreign_key(self.top, comment)
        p.record_events("vault-agent-used")
        outcome, results = p.invoke("vault_agent_set", "{keys: [{id: 'k1', name: 'café', private_key: %s}]}"
                                    % json.dumps(private))
        self.assertEqual(outcome, "ok", results)
        self.assertEqual(list(results[0]), ["id", "fingerprint", "public_key"])
        self.assertTrue(results[0]["public_key"].endswith(" " + replaced(comment)), results[0]["public_key"])
        self.assertEqual(self.status()["key_count"], 1)

        # OpenSSH is served the key, and a signature reaches the page as an event.
        code, out = kvgui.ssh_add_list(os.fsdecode(socket_raw))
        self.assertEqual(code, 0, out)
        self.assertEqual(out.split()[1], results[0]["fingerprint"])
        key = kvgui.Key(path, private, None, None)
        signing = kvgui.start_signing(os.fsdecode(socket_raw), key)
        _, err = signing.communicate(timeout=30)
        self.assertEqual(signing.returncode, 0, err)
        wait_for(lambda: p.seen()["framework"], 10, 0.05, "the event")
        self.assertEqual(p.seen()["framework"][0]["payload"]["id"], "k1")
        self.assertIsNone(p.proc.poll())


if __name__ == "__main__":
    unittest.main()
