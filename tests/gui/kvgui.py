"""Drives the real program on a virtual display: the page through WebKit's remote inspector, the window
through the X tools (xdotool, xwininfo, xprop). Run under run_under_xvfb."""

import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request
import warnings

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


class LoopbackServer:
    """A plain-http server on 127.0.0.1 that answers every GET and POST with one body and notes each
    request it receives, as (method, path), in `seen`. Use it in a `with` block; `url` is its address."""

    def __init__(self, body=b"", content_type="text/html"):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                seen.append((self.command, self.path))
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"

    def __enter__(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()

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

    def __init__(self, home=None, inspector=True, runtime_dir=None):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kvgui-")
        runtime_dir = runtime_dir or os.path.join(self.home, "run")
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        self.runtime_dir = runtime_dir
        # Where the SSH agent of this copy listens.
        self.socket_path = os.path.join(runtime_dir, "pemvitra-ssh-agent")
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
            # Every window test assumes a managed window; a window manager still starting on a loaded
            # machine takes it over late.
            wait_for(lambda: "WM_STATE(WM_STATE)" in xprop(self._window, "WM_STATE"), 30, 0.1,
                     "the window manager to manage the window")
        return self._window

    def geometry(self):
        return window_geometry(self.window())

    def is_mapped(self):
        out = subprocess.run(["xwininfo", "-id", self.window()], capture_output=True, text=True).stdout
        return "Map State: IsViewable" in out

    def record_events(self, *names):
        """Records every delivery of the desktop events `names` in `window.__seen`: the framework listener's
        `{event, id, payload}` under "framework", the DOM event's `{event, detail}` under "dom"."""
        self.eval(f"""(async () => {{
            window.__seen = {{ framework: [], dom: [] }};
            window.__unlisten = {{}};
            for (const name of {json.dumps(list(names))}) {{
                window.__unlisten[name] = await window.__DESKTOP__.listen(name, e => window.__seen.framework.push(e));
                window.addEventListener(name, e => window.__seen.dom.push({{ event: name, detail: e.detail }}));
            }}
            return true;
        }})()""")

    def seen(self):
        return self.eval("window.__seen")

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


# The twelve commands of the shell, by the name the page calls.
DESKTOP_COMMANDS = ["win_close", "win_minimize", "win_is_maximized", "win_toggle_maximize", "win_start_dragging",
                    "vault_agent_set", "vault_agent_clear", "vault_agent_status", "vault_lock_on_sleep",
                    "vault_ssh_dir_read", "vault_ssh_config_write", "vault_open_terminal"]


class ProgramTestCase(unittest.TestCase):
    """Test cases that share one running program, with its window shown and managed (`win`)."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program()
        cls.win = cls.program.window()

    @classmethod
    def tearDownClass(cls):
        cls.program.close()

    def invoke(self, command, args="{}"):
        return self.program.invoke(command, args)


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


# The SSH side: keys from ssh-keygen, the agent through OpenSSH's own clients.

class Key:
    def __init__(self, path, private, public, fingerprint):
        self.path, self.private, self.public, self.fingerprint = path, private, public, fingerprint


def make_key(folder, name, kind="ed25519", passphrase=""):
    """A fresh key made by ssh-keygen: its private key text, its public line (type and blob) and its
    SHA256 fingerprint."""
    path = os.path.join(folder, name)
    subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-C", name, "-f", path], check=True,
                   stdin=subprocess.DEVNULL)
    with open(path, encoding="ascii") as f:
        private = f.read()
    # Only the public half stays on disk: a signature can then only come from the agent.
    os.remove(path)
    with open(path + ".pub", encoding="utf-8") as f:
        public = " ".join(f.read().split()[:2])
    listing = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", path + ".pub"], capture_output=True,
                             text=True, check=True).stdout
    return Key(path, private, public, listing.split()[1])


def agent_env(socket_path):
    return dict(os.environ, SSH_AUTH_SOCK=socket_path)


def ssh_add_list(socket_path):
    """`ssh-add -l` against the socket: (exit status, output)."""
    run = subprocess.run(["ssh-add", "-l"], env=agent_env(socket_path), capture_output=True, text=True,
                         timeout=30)
    return run.returncode, run.stdout + run.stderr


def start_signing(socket_path, key, data=b"signed through the agent\n"):
    """`ssh-keygen -Y sign` with the key's public half, so that the agent signs; returns the process,
    whose output is the signature."""
    proc = subprocess.Popen(["ssh-keygen", "-Y", "sign", "-n", "file", "-f", key.path + ".pub"],
                            env=agent_env(socket_path), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdin.write(data)
    proc.stdin.close()
    proc.stdin = None  # communicate() then only reads
    return proc


# The confirmation dialog of the agent.
DIALOG_TITLE = "Kivlomar保險箱"


def dialogs():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", DIALOG_TITLE], capture_output=True,
                         text=True).stdout
    return out.split()


def answer_dialog(key_name):
    """Waits for the one confirmation dialog, gives it the focus and presses `key_name` in it."""
    dialog = wait_for(lambda: (lambda found: found[0] if len(found) == 1 else None)(dialogs()), 20, 0.1,
                      "the confirmation dialog")
    press_in_dialog(dialog, key_name)
    wait_for(lambda: not dialogs(), 10, 0.05, "the dialog to close")
    return dialog


def press_in_dialog(dialog, key_name):
    xdotool("windowactivate", "--sync", dialog)
    xdotool("key", key_name)


def popup_menu(pid):
    """The visible popup menu of process `pid`, if any."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                         text=True).stdout
    for window in out.split():
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in xprop(window, "_NET_WM_WINDOW_TYPE"):
            return window
    return None


class Trayer:
    """A real XEmbed notification area (trayer) on the virtual display; the tray icons are the windows
    embedded in its panel."""

    def __init__(self):
        self.proc = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "24", "--SetDockType", "true", "--transparent", "false"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.panel = wait_for(self._find_panel, 10, 0.05, "trayer's panel")

    def _find_panel(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "trayer"], capture_output=True,
                             text=True).stdout
        for window in out.split():
            if xprop(window, "WM_NAME").strip().endswith('"panel"'):
                return window
        return None

    def icons(self):
        """(x, y, width, height) of every icon in the panel: the embedded windows, two levels down."""
        out = subprocess.run(["xwininfo", "-id", self.panel, "-tree"], capture_output=True, text=True).stdout
        found = []
        for line in out.splitlines():
            indent = len(line) - len(line.lstrip(" "))
            m = re.search(r"\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if indent == 8 and m:
                w, h, x, y = map(int, m.groups())
                if w > 1 and h > 1:
                    found.append((x, y, w, h))
        return found

    def choose(self, pid, position):
        """Opens the menu of process `pid` with a click on its (one) icon and picks the item at `position`
        (1 = first) by keyboard."""
        icons = self.icons()
        assert len(icons) == 1, icons
        x, y, w, h = icons[0]
        xdotool("mousemove", str(x + w // 2), str(y + h // 2))
        xdotool("click", "1")
        wait_for(lambda: popup_menu(pid), 10, 0.05, "the tray menu")
        time.sleep(0.1)
        xdotool("key", *(["Down"] * position), "Return")
        wait_for(lambda: not popup_menu(pid), 10, 0.05, "the tray menu to close")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


class SessionBus:
    """Calls on the session bus (the private one of run_under_xvfb) through GLib's own D-Bus client."""

    def __init__(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ImportWarning)  # PyGObject's importer, on newer Pythons
            from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(self, name, path, interface, method, signature=None, *args, timeout_ms=5000):
        params = self.GLib.Variant(signature, args) if signature else None
        return self.bus.call_sync(name, path, interface, method, params, None, self.Gio.DBusCallFlags.NO_AUTO_START,
                                  timeout_ms, None).unpack()

    def send(self, name, path, interface, method, signature, *args):
        """A call whose answer is not awaited, as a host sends menu events (a "quit" ends the program
        before it answers)."""
        message = self.Gio.DBusMessage.new_method_call(name, path, interface, method)
        message.set_body(self.GLib.Variant(signature, args))
        message.set_flags(self.Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.bus.send_message(message, self.Gio.DBusSendMessageFlags.NONE)
        self.bus.flush_sync(None)

    def get(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get", "(ss)", interface, prop)[0]

    def get_all(self, name, path, interface):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll", "(s)", interface)[0]

    def owner(self, name):
        """The unique name that owns `name`, or None."""
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", "(s)", name)[0]
        except self.GLib.Error:
            return None

    def pid_of(self, unique_name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", "(s)", unique_name)[0]


WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")


class StatusNotifierTray:
    """A real StatusNotifier watcher (status-notifier-watcher) and host (gtk-sni-tray-standalone) on the
    session bus, each its own process, as a desktop's panel runs them. The items are read from the watcher
    and from each item's own properties; its menu is driven over com.canonical.dbusmenu as a host does."""

    def __init__(self):
        self.bus = SessionBus()
        self.watcher = self.host = None
        self.start_watcher()
        self.start_host()

    def start_watcher(self):
        self.watcher = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

        def answers():
            try:
                self.watcher_get("ProtocolVersion")
                return True
            except self.bus.GLib.Error:
                return False
        wait_for(answers, 10, 0.05, "the watcher")

    def start_host(self):
        self.host = subprocess.Popen(["gtk-sni-tray-standalone", "--top", "--end", "--size", "24"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.watcher_get("IsStatusNotifierHostRegistered"), 10, 0.05, "the host")

    def stop_watcher(self):
        _stop(self.watcher)
        wait_for(lambda: self.bus.owner(WATCHER[0]) is None, 10, 0.05, "the watcher to go")

    def stop_host(self):
        _stop(self.host)
        wait_for(lambda: self.bus.owner(WATCHER[0]) is None or not self.watcher_get("IsStatusNotifierHostRegistered"),
                 10, 0.05, "the watcher to see the host go")

    def watcher_get(self, prop):
        return self.bus.get(*WATCHER, prop)

    def items(self):
        """(bus name, object path) of every item registered with the watcher."""
        if self.bus.owner(WATCHER[0]) is None:
            return []
        found = []
        for entry in self.watcher_get("RegisteredStatusNotifierItems"):
            name, slash, path = entry.partition("/")
            if not slash:
                # Debian's watcher lists the bus name alone and gives the path on request.
                path = self.bus.call(*WATCHER, "GetObjectPathForItemName", "(s)", name)[0]
            else:
                path = "/" + path
            found.append((name, path))
        return found

    def items_of(self, pid):
        found = []
        for item in self.items():
            try:
                if self.bus.pid_of(item[0]) == pid:
                    found.append(item)
            except self.bus.GLib.Error:
                pass  # an item whose program has just ended
        return found

    def properties(self, item):
        return self.bus.get_all(*item, "org.kde.StatusNotifierItem")

    def menu(self, item):
        """The item's menu as [(id, label)], in order."""
        path = self.properties(item)["Menu"]
        _revision, (_root, _props, children) = self.bus.call(item[0], path, "com.canonical.dbusmenu", "GetLayout",
                                                             "(iias)", 0, -1, ["label"])
        return [(child[0], child[1].get("label")) for child in children]

    def choose(self, pid, label):
        """Sends the "clicked" event to the menu item `label` of the one item of process `pid`."""
        [item] = self.items_of(pid)
        [item_id] = [i for i, text in self.menu(item) if text == label]
        self.bus.send(item[0], self.properties(item)["Menu"], "com.canonical.dbusmenu", "Event", "(isvu)", item_id,
                      "clicked", self.bus.GLib.Variant("s", ""), 0)

    def close(self):
        _stop(self.host)
        _stop(self.watcher)


def _stop(proc):
    if proc is not None and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
