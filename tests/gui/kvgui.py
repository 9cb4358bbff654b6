"""Drives the real program on a virtual display: the page through WebKit's remote inspector, the window
through the X tools (xdotool, xwininfo, xprop). Run under run_under_xvfb."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import websocket

PROGRAM = os.environ.get("KV_PROGRAM", "")
ORIGIN = "app://localhost"


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class JsError(Exception):
    pass


class Inspector:
    """One page's inspector session: Runtime.evaluate through Target.sendMessageToTarget."""

    def __init__(self, port, timeout=20.0):
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{port}/socket/1/1/WebPage", timeout=timeout)
        self.target = None
        self.next_id = 0
        deadline = time.monotonic() + timeout
        while self.target is None:
            if time.monotonic() > deadline:
                raise TimeoutError("no inspector target")
            self._handle(json.loads(self.ws.recv()))

    def _handle(self, message):
        if message.get("method") == "Target.targetCreated":
            self.target = message["params"]["targetInfo"]["targetId"]
        elif message.get("method") == "Target.dispatchMessageFromTarget":
            return json.loads(message["params"]["message"])
        return None

    def send(self, method, params):
        """Sends a command to the page without waiting for its answer; returns the command's id."""
        self.next_id += 1
        inner_id = self.next_id
        inner = json.dumps({"id": inner_id, "method": method, "params": params})
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        return inner_id

    def call(self, method, params, timeout=15.0):
        inner_id = self.send(method, params)
        self.ws.settimeout(timeout)
        while True:
            reply = self._handle(json.loads(self.ws.recv()))
            if reply is not None and reply.get("id") == inner_id:
                if "error" in reply:
                    raise JsError(reply["error"])
                return reply["result"]

    def evaluate(self, expression, timeout=15.0):
        """The value of a JavaScript expression in the page's main world; a promise is awaited."""
        # The engine's Runtime.evaluate does not await: wrap the value in a promise and await that.
        held = self.call("Runtime.evaluate", {"expression": f"Promise.resolve(({expression}))"}, timeout)
        if held.get("wasThrown"):
            raise JsError(held["result"].get("description", held["result"]))
        result = self.call("Runtime.awaitPromise", {"promiseObjectId": held["result"]["objectId"],
                                                    "returnByValue": True}, timeout)
        if result.get("wasThrown"):
            raise JsError(result["result"].get("description", result["result"]))
        return result["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


class Program:
    """The program in a private HOME, with the inspector on a free loopback port."""

    def __init__(self, home=None, inspector=True):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kvgui-")
        runtime_dir = os.path.join(self.home, "run")
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_RUNTIME_DIR=runtime_dir)
        self.port = free_port()
        if inspector:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.port}"
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.inspector = None
        self._window = None
        if inspector:
            self._connect()

    def _connect(self):
        def page_listed():
            if self.proc.poll() is not None:
                raise RuntimeError(f"the program ended early with {self.proc.returncode}: {self.read_stderr()}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=1) as r:
                    return ORIGIN in r.read().decode()
            except OSError:
                return False

        wait_for(page_listed, 30, 0.1, "the page in the inspector")
        self.inspector = Inspector(self.port)
        wait_for(lambda: self.eval("document.readyState === 'complete' && !!window.__DESKTOP__"), 20, 0.1,
                 "the page to load")

    def read_stderr(self):
        self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def eval(self, expression, timeout=15.0):
        return self.inspector.evaluate(expression, timeout)

    def fire(self, expression):
        """Starts a JavaScript expression in the page and does not wait (for calls that end the program)."""
        self.inspector.send("Runtime.evaluate", {"expression": expression})

    def invoke(self, command, args="{}"):
        """Calls the page's bridge; returns ("ok", value) or ("error", value). `args` is JavaScript text."""
        outcome = self.eval(f"window.__DESKTOP__.invoke({json.dumps(command)}, {args})"
                            ".then(v => ['ok', v], e => ['error', e])")
        return tuple(outcome)

    def window(self):
        """The X id of the program's top-level window."""
        if self._window is None:
            def find():
                out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                     capture_output=True, text=True).stdout.split()
                return out[0] if out else None
            self._window = wait_for(find, 20, 0.1, "the window")
        return self._window

    def geometry(self):
        return window_geometry(self.window())

    def net_wm_state(self):
        return net_wm_state(self.window())

    def wait_exit(self, timeout=20.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("the program did not end")

    def close(self, keep_home=False):
        if self.inspector:
            self.inspector.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.stderr.close()
        if self.own_home and not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


def window_geometry(window):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def xprop(window, *names):
    return subprocess.run(["xprop", "-id", window, *names], capture_output=True, text=True).stdout


def net_wm_state(window):
    return set(re.findall(r"_NET_WM_STATE_\w+", xprop(window, "_NET_WM_STATE")))


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    m = re.search(r"dimensions:\s+(\d+)x(\d+)", out)
    return int(m.group(1)), int(m.group(2))


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)
