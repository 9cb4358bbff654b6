"""Memory of the desktop program while its agent signs: an Ed25519 key pushed through the page, then
C clients ask the agent for signatures (each one sends "vault-agent-used" to the page). Prints the RSS of
the UI process and of its web processes after the first WARM signatures and then at each checkpoint up to
TOTAL. Run under tests/gui/run_under_xvfb:

    signature_memory.py --program build/src/main/kivlomar [--total 1000000] [--warm 10000] [--clients 8]
"""

import argparse
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "gui"))
import kvgui  # noqa: E402

SIGN_REQUEST, SIGN_RESPONSE = 13, 14


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for task in os.listdir(f"/proc/{parent}/task"):
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                kids = []
            found += kids
            todo += kids
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Signer:
    """One agent client asking for signatures over and over, its count shared through `counter`."""

    def __init__(self, path, blob):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        data = b"benchmark data"
        body = bytes([SIGN_REQUEST]) + struct.pack(">I", len(blob)) + blob + struct.pack(">I", len(data)) + data
        body += struct.pack(">I", 0)
        self.request = struct.pack(">I", len(body)) + body

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("the agent closed the connection")
            out += chunk
        return out

    def sign(self):
        self.sock.sendall(self.request)
        size = struct.unpack(">I", self.recv_exact(4))[0]
        reply = self.recv_exact(size)
        if reply[0] != SIGN_RESPONSE:
            raise RuntimeError(f"the agent answered {reply[0]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--total", type=int, default=1_000_000)
    parser.add_argument("--warm", type=int, default=10_000)
    parser.add_argument("--checkpoints", type=int, default=10, help="figures printed between warm and total")
    parser.add_argument("--clients", type=int, default=8)
    args = parser.parse_args()
    kvgui.PROGRAM = args.program

    keys = tempfile.mkdtemp(prefix="kvbench-")
    key = kvgui.make_key(keys, "bench")
    program = kvgui.Program()
    try:
        kvgui.wait_for(lambda: program.invoke("vault_agent_status")[1]["running"], 10, 0.05, "the agent")
        outcome, results = program.invoke(
            "vault_agent_set", "{keys: %s}" % json.dumps([{"id": "b", "name": "bench", "private_key": key.private}]))
        assert outcome == "ok" and "fingerprint" in results[0], results
        # The page follows the event as the vault does.
        program.record_events("vault-agent-used")
        program.eval("(window.__seen.framework = { push() {} }, window.__seen.dom = { push() {} }, true)")
        blob = base64.b64decode(key.public.split()[1])
        # An inspector session keeps what the page runs; the program is measured without one.
        program.inspector.close()
        program.inspector = None

        done = [0]
        lock = threading.Lock()
        targets = sorted({args.warm} | {args.warm + (args.total - args.warm) * i // args.checkpoints
                                        for i in range(1, args.checkpoints + 1)})
        stop = [False]
        errors = []

        def client():
            try:
                signer = Signer(program.socket_path, blob)
                while not stop[0]:
                    with lock:
                        if done[0] >= args.total:
                            return
                        done[0] += 1
                    signer.sign()
            except Exception as error:  # reported below
                errors.append(error)

        threads = [threading.Thread(target=client, daemon=True) for _ in range(args.clients)]
        started = time.monotonic()
        for t in threads:
            t.start()

        def report(label):
            # Let the page take the events still on their way before measuring.
            time.sleep(2)
            ui = rss_kb(program.proc.pid)
            web = {p: rss_kb(p) for p in descendants(program.proc.pid)}
            parts = " ".join(f"{process_name(p)}={kb / 1024:.1f}" for p, kb in sorted(web.items()))
            total = (ui + sum(web.values())) / 1024
            print(f"{label:>9} signatures  {time.monotonic() - started:7.1f} s  UI {ui / 1024:.1f} MB  "
                  f"{parts}  total {total:.1f} MB", flush=True)
            return total

        figures = {}
        for target in targets:
            while done[0] < target and not errors:
                time.sleep(0.05)
            if errors:
                break
            stop[0] = True
            for t in threads:
                t.join()
            figures[target] = report(target)
            if target == targets[-1]:
                break
            stop[0] = False
            threads = [threading.Thread(target=client, daemon=True) for _ in range(args.clients)]
            for t in threads:
                t.start()
        if errors:
            print("client error:", errors[0])
            return 1
        if program.proc.poll() is not None:
            print("the program ended")
            return 1
        first, last = figures[args.warm], figures[targets[-1]]
        print(f"growth from {args.warm} to {targets[-1]} signatures: {last - first:+.1f} MB "
              f"({(last - first) * 1024 * 1024 / max(1, targets[-1] - args.warm):.1f} bytes per signature)")
        return 0
    finally:
        program.close()


if __name__ == "__main__":
    sys.exit(main())
