"""Pushed private keys and passphrases do not outlive a clear in the program's memory. The program is not
dumpable, so only root can read its memory: the scan is skipped for other users."""

import json
import os
import re
import secrets
import shutil
import string
import tempfile
import unittest

import kvgui


def secret_texts(key, passphrase):
    """What must not stay behind: each line of the key's base64 body but those that are also part of its
    public line (the container holds the public key too, and public keys may stay), and the passphrase."""
    lines = [l for l in key.private.splitlines() if l and not l.startswith("-----")]
    public = key.public.split()[1]
    return [l.encode() for l in lines if l not in public] + ([passphrase.encode()] if passphrase else [])


PAGE = os.sysconf("SC_PAGE_SIZE")


def present_runs(pagemap, start, end):
    """(start, end) of each run of pages of [start, end) that are in memory: the engine reserves tens of
    gigabytes it never touches."""
    step = 1 << 21  # pages per read of the page map
    for first in range(start // PAGE, end // PAGE, step):
        count = min(step, end // PAGE - first)
        pagemap.seek(first * 8)
        flags = pagemap.read(count * 8)[7::8]  # the top byte of each entry: bit 7 is "present"
        for run in re.finditer(rb"[\x80-\xff]+", flags):
            yield (first + run.start()) * PAGE, (first + run.end()) * PAGE


def readable_memory(pid):
    """The contents of every writable mapping of the process: where copies made at run time live."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb", 0) as pagemap, \
            open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if not fields[1].startswith("rw"):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            for run_start, run_end in present_runs(pagemap, start, end):
                try:
                    mem.seek(run_start)
                    yield mem.read(run_end - run_start)
                except OSError:
                    continue


@unittest.skipUnless(os.geteuid() == 0, "reading the program's memory needs root")
class SecretsTest(kvgui.ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvsecrets-")
        alphabet = string.ascii_letters + string.digits
        cls.keys = []
        for i, kind in enumerate(["ed25519", "ecdsa", "rsa", "ed25519"]):
            passphrase = "".join(secrets.choice(alphabet) for _ in range(28)) if i % 2 == 0 else ""
            cls.keys.append((kvgui.make_key(cls.folder, f"k{i}", kind, passphrase), passphrase))
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def push_from_elsewhere(self, inputs):
        """The page fetches the keys from a loopback server and pushes them: the keys never pass through
        the program's own process on their way to the page (the inspector's messages would)."""
        body = json.dumps(inputs).encode()

        with kvgui.LoopbackServer(body, "application/json") as server:
            url = server.url + "/keys"
            return self.program.eval(
                f"fetch({json.dumps(url)}).then(r => r.json()).then(keys =>"
                " window.__DESKTOP__.invoke('vault_agent_set', { keys }))"
                ".then(results => ['ok', results.map(r => Object.keys(r))], e => ['error', e])")

    def test_nothing_pushed_stays_in_memory_after_a_clear(self):
        p = self.program
        inputs = [{"id": f"id{i}", "name": f"k{i}", "private_key": key.private, "confirm": False,
                   **({"passphrase": passphrase} if passphrase else {})}
                  for i, (key, passphrase) in enumerate(self.keys)]
        for _ in range(2):
            outcome, fields = self.push_from_elsewhere(inputs)
            self.assertEqual(outcome, "ok", fields)
            self.assertEqual(fields, [["id", "fingerprint", "public_key"]] * len(inputs))
        self.assertEqual(p.invoke("vault_agent_clear"), ("ok", None))

        wanted = [t for key, passphrase in self.keys for t in secret_texts(key, passphrase)]
        found = set()
        for region in readable_memory(p.proc.pid):
            found.update(t for t in wanted if t in region)
        self.assertEqual(sorted(found), [])

if __name__ == "__main__":
    unittest.main()
