"""The page's permissions in the real program: which calls the page in window "main" may make, the core
modules answering from the real window, and pages from elsewhere kept away from the bridge."""

import glob
import json
import os
import subprocess
import time
import unittest

import kvgui
from kvgui import wait_for



def granted_commands():
    """Every command the core modules' default sets grant, read from the permission data."""
    names = []
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../config/permissions")
    for path in glob.glob(os.path.join(folder, "core-*.json")):
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
        for permission in manifest["default"]["permissions"]:
            names.append(f"plugin:{manifest['module']}|{permission[len('allow-'):].replace('-', '_')}")
    return sorted(names)


def refusal(name):
    return ("error", f"command {json.dumps(name)} is not allowed for this page")


def not_supported(name):
    return ("error", f"command {json.dumps(name)} is not supported by this application")


class PermissionTest(kvgui.ProgramTestCase):
    def test_admission_from_the_local_page_in_window_main(self):
        p = self.program
        cases = [
            # Granted: handed to the module, which answers.
            ("plugin:window|is_maximized", "{}", ("ok", False)),
            ("plugin:window|title", "{}", ("ok", "Kivlomar")),
            ("plugin:window|get_all_windows", "{}", ("ok", ["main"])),
            ("plugin:app|name", "{}", ("ok", "Kivlomar")),
            ("plugin:app|version", "{}", ("ok", "1.2.14")),
            ("plugin:app|identifier", "{}", ("ok", "app.vornalde.desktop")),
            ("plugin:app|supports_multiple_windows", "{}", ("ok", True)),
            ("plugin:path|join", "{paths: ['/a', 'b/../c', 'd.txt']}", ("ok", "/a/c/d.txt")),
            ("plugin:webview|get_all_webviews", "{}", ("ok", [{"label": "main", "windowLabel": "main"}])),
            ("plugin:event|unlisten", "{event: 'kv-none', eventId: 12345}", ("ok", None)),
            # Granted, and answered as not supported.
            ("plugin:image|from_path", "{path: '/etc/passwd'}", not_supported("plugin:image|from_path")),
            ("plugin:tray|new", "{}", not_supported("plugin:tray|new")),
            ("plugin:tray|remove_by_id", "{id: 'vault'}", not_supported("plugin:tray|remove_by_id")),
            ("plugin:menu|new", "{}", not_supported("plugin:menu|new")),
            ("plugin:resources|close", "{rid: 1}", not_supported("plugin:resources|close")),
            ("plugin:window|activity_name", "{}",
             ("error", 'command "plugin:window|activity_name" is not available on this platform')),
        ]
        # Refused: the window's own operations, ending or hiding the application, dialogs, unknown names.
        for name in ["plugin:window|maximize", "plugin:window|toggle_maximize", "plugin:window|minimize",
                     "plugin:window|close", "plugin:window|start_dragging", "plugin:window|set_title",
                     "plugin:app|exit", "plugin:app|app_hide", "plugin:app|set_app_theme",
                     "plugin:webview|webview_close", "plugin:dialog|message", "plugin:dialog|open",
                     "plugin:dialog|save", "plugin:nothing|at_all", "plugin:", "plugin:window|"]:
            cases.append((name, "{}", refusal(name)))
        for name, args, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.invoke(name, args), expected)
        # A refused call changed nothing.
        self.assertEqual(p.geometry()[2:], (1180, 780))
        self.assertEqual(kvgui.xprop(self.win, "WM_NAME").split("=", 1)[1].strip(), '"Kivlomar"')
        self.assertEqual(p.invoke("plugin:window|is_visible"), ("ok", True))
        self.assertEqual(p.proc.poll(), None)

    def test_every_granted_command_reaches_a_module_that_knows_it(self):
        names = granted_commands()
        self.assertEqual(len(names), 92)
        for name in names:
            if name == "plugin:window|internal_toggle_maximize":  # changes the window: below
                continue
            with self.subTest(name=name):
                outcome = self.invoke(name)
                self.assertNotIn(outcome, [refusal(name), ("error", f"command {json.dumps(name)} not found")])

    def test_event_listening_with_target_any_is_admitted(self):
        kind, event_id = self.invoke("plugin:event|listen",
                                     "{event: 'kv-any', target: {kind: 'Any'}, handler: 7, page: 'x'}")
        self.assertEqual(kind, "ok")
        self.assertIsInstance(event_id, int)
        self.assertEqual(self.invoke("plugin:event|unlisten", f"{{event: 'kv-any', eventId: {event_id}}}"),
                         ("ok", None))

    def test_desktop_commands_are_admitted_without_a_grant(self):
        # Each reaches its command: an answer of its own, never the refusal. Commands that close, minimise
        # or maximise the window are called in the test below and in the window tests.
        for name in kvgui.DESKTOP_COMMANDS:
            if name in ("win_close", "win_minimize", "win_toggle_maximize"):
                continue
            with self.subTest(name=name):
                self.assertNotEqual(self.invoke(name), refusal(name))

    def test_the_window_module_answers_from_the_real_window(self):
        p = self.program
        x, y, width, height = p.geometry()
        self.assertEqual(self.invoke("plugin:window|inner_size"), ("ok", {"width": width, "height": height}))
        self.assertEqual(self.invoke("plugin:window|inner_position"), ("ok", {"x": x, "y": y}))
        self.assertEqual(self.invoke("plugin:window|outer_size"), ("ok", {"width": width, "height": height}))
        self.assertEqual(self.invoke("plugin:webview|webview_size"), ("ok", {"width": width, "height": height}))
        self.assertEqual(self.invoke("plugin:webview|webview_position"), ("ok", {"x": 0, "y": 0}))
        self.assertEqual(self.invoke("plugin:window|scale_factor"), ("ok", 1))
        for query, expected in [("is_decorated", False), ("is_resizable", True), ("is_maximizable", True),
                                ("is_minimizable", True), ("is_closable", True), ("is_fullscreen", False),
                                ("is_minimized", False), ("is_always_on_top", False), ("is_enabled", True)]:
            with self.subTest(query=query):
                self.assertEqual(self.invoke(f"plugin:window|{query}"), ("ok", expected))

        screen_w, screen_h = kvgui.screen_size()
        kind, monitor = self.invoke("plugin:window|current_monitor")
        self.assertEqual(kind, "ok")
        self.assertEqual((monitor["size"], monitor["position"]),
                         ({"width": screen_w, "height": screen_h}, {"x": 0, "y": 0}))
        self.assertEqual(self.invoke("plugin:window|available_monitors"), ("ok", [monitor]))
        self.assertEqual(self.invoke("plugin:window|monitor_from_point", "{x: 10, y: 10}"), ("ok", monitor))
        self.assertEqual(self.invoke("plugin:window|monitor_from_point", "{x: -10, y: 10}"), ("ok", None))

        kvgui.xdotool("mousemove", "321", "234")
        wait_for(lambda: self.invoke("plugin:window|cursor_position") == ("ok", {"x": 321, "y": 234}), 5, 0.05,
                 "the pointer's position")
        self.assertEqual(self.invoke("plugin:path|resolve_directory", "{directory: 'home', path: 'a/../b'}"),
                         ("ok", p.home + "/b"))

    def test_the_internal_toggles(self):
        p = self.program
        self.assertEqual(self.invoke("plugin:window|internal_toggle_maximize"), ("ok", None))
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in p.net_wm_state(), what="maximised")
        self.assertEqual(self.invoke("plugin:window|is_maximized"), ("ok", True))
        self.assertEqual(self.invoke("plugin:window|internal_toggle_maximize"), ("ok", None))
        wait_for(lambda: not p.net_wm_state(), what="restored")
        wait_for(lambda: p.geometry()[2:] == (1180, 780), what="the window's size back")

        # The developer tools are off in this configuration: the toggle opens nothing.
        windows = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid)],
                                               capture_output=True, text=True).stdout.split()
        before = windows()
        self.assertEqual(self.invoke("plugin:webview|internal_toggle_devtools"), ("ok", None))
        time.sleep(1)
        self.assertEqual(windows(), before)

    def test_pages_from_elsewhere_never_reach_the_bridge(self):
        p = self.program
        page = (b"<!doctype html><script>try { window.__DESKTOP__.invoke('plugin:event|emit',"
                b" {event: 'kv-remote'}); } catch (e) {}</script>")
        with kvgui.LoopbackServer(page) as server:
            remote = server.url
            p.record_events("kv-remote")
            # A frame from the loopback server: the page's policy allows frames of its own origin only.
            violations = p.eval(f"""new Promise(resolve => {{
                const seen = [];
                document.addEventListener('securitypolicyviolation', e => seen.push([e.effectiveDirective, e.blockedURI]));
                const frame = document.createElement('iframe');
                frame.src = {json.dumps(remote + "/framed")};
                document.body.appendChild(frame);
                setTimeout(() => {{ frame.remove(); resolve(seen); }}, 1500);
            }})""")
            # (The report names only the origin of an address elsewhere.)
            self.assertEqual(violations, [["frame-src", remote]])
            # A window of its own: never opened.
            self.assertEqual(p.eval(f"window.open({json.dumps(remote + '/opened')}) === null"), True)
            # A frame of the page's own origin is no top-level page: it gets no bridge, and the bridge's
            # call event sent inside it gets no answer.
            answered = p.eval("""new Promise(resolve => {
                const frame = document.createElement('iframe');
                frame.src = '/index.html';
                frame.onload = () => {
                    const d = frame.contentDocument, w = frame.contentWindow;
                    let answer = null;
                    d.addEventListener('desktop-bridge-reply', e => { answer = e.detail; });
                    d.dispatchEvent(new w.CustomEvent('desktop-bridge-call', { detail: JSON.stringify({
                        id: 1, command: 'plugin:event|emit', kind: 'json', body: '{"event": "kv-remote"}' }) }));
                    setTimeout(() => { const bridge = typeof w.__DESKTOP__; frame.remove();
                                       resolve([bridge, answer]); }, 1000);
                };
                document.body.appendChild(frame);
            })""")
            self.assertEqual(answered, ["undefined", None])
            time.sleep(0.5)
            self.assertEqual(p.seen()["framework"], [])
            self.assertEqual(server.seen, [])


class ClosingCommandsTest(unittest.TestCase):
    def test_minimise_and_close_are_admitted(self):
        program = kvgui.Program()
        try:
            self.assertEqual(program.invoke("win_minimize"), ("ok", None))
            # With no key loaded the close ends the program, before its answer can reach the test.
            program.fire("window.__DESKTOP__.invoke('win_close')")
            self.assertEqual(program.wait_exit(), 0)
        finally:
            program.close()


if __name__ == "__main__":
    unittest.main()
