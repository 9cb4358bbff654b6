"""Start-up time and resident memory of the program next to a bare WebKitGTK window loading the same page
from a file, in one run with the two alternating. Run under tests/gui/run_under_xvfb (or on a desktop).

Start-up: from just before the process is started to the page's DOMContentLoaded, which the engine fires
right after the page's module scripts have run (read from performance.timing through the inspector, so
the reading itself does not slow the start). Memory: the summed resident set of the process and every
process it started (the web engine's web and network processes), and the proportional set (shared pages
divided among the processes) beside it."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "gui"))
import kvgui  # noqa: E402


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pids):
    rss = pss = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def run_once(argv, home, settle):
    port = kvgui.free_port()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
    started = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)

        def listed():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1) as r:
                    return "index.html" in r.read().decode()
            except OSError:
                return False

        kvgui.wait_for(listed, 30, 0.1, "the page")
        inspector = kvgui.Inspector(port)
        loaded = kvgui.wait_for(lambda: inspector.evaluate("performance.timing.domContentLoadedEventStart"),
                                30, 0.1, "DOMContentLoaded")
        ran = inspector.evaluate("document.getElementById('root').childElementCount > 0")
        inspector.close()
        if not ran:
            raise RuntimeError(f"{argv[0]}: the page's script did not run")
        rss, pss = memory_kib(descendants(proc.pid))
        return loaded - started * 1000.0, rss, pss
    finally:
        pids = descendants(proc.pid)
        for p in reversed(pids):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--page", required=True, help="the web build's index.html, for the bare window")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds before reading (memory settles)")
    args = parser.parse_args()

    kinds = {"kivlomar": [args.program], "bare WebKitGTK": [args.bare, args.page]}
    homes = {kind: tempfile.mkdtemp(prefix="kvbench-") for kind in kinds}
    results = {kind: [] for kind in kinds}
    try:
        for kind, argv in kinds.items():  # one warm-up each: data folders made, files in the page cache
            run_once(argv, homes[kind], args.settle)
        for i in range(args.runs):
            order = list(kinds) if i % 2 == 0 else list(reversed(kinds))
            for kind in order:
                results[kind].append(run_once(kinds[kind], homes[kind], args.settle))
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)

    medians = {}
    print(f"{args.runs} alternating runs each (median; all runs in brackets)")
    for kind, rows in results.items():
        ms, rss, pss = (statistics.median(col) for col in zip(*rows))
        medians[kind] = (ms, rss, pss)
        print(f"  {kind:15} start-up {ms:7.1f} ms   RSS {rss / 1024:6.1f} MiB   PSS {pss / 1024:6.1f} MiB"
              f"   [{', '.join(f'{r[0]:.0f}' for r in rows)} ms]")
    ours, bare = medians["kivlomar"], medians["bare WebKitGTK"]
    print(f"  ratio           start-up {ours[0] / bare[0]:.3f}x   RSS {ours[1] / bare[1]:.3f}x   "
          f"PSS {ours[2] / bare[2]:.3f}x   (target: within 1.1x)")


if __name__ == "__main__":
    main()
