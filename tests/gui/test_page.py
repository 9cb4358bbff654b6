"""The page's origin: served from the program's memory with its policy, a secure context that may fetch
loopback servers, and the fallbacks of the asset lookup."""

import glob
import json
import os
import time
import unittest

import kvgui

DIST = os.environ.get("KV_DIST_DIR", "")
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob: https://*.amap.com https://*.autonavi.com; "
          "connect-src 'self' http: https: ws: wss:; font-src 'self' data:; form-action 'self'")


# Resolves with [policy violations as [directive, blocked address], value of `probe`] after `wait` ms.
def violations_after(action, probe="null", wait=1500):
    return f"""new Promise(resolve => {{
        const seen = [];
        document.addEventListener('securitypolicyviolation', e => seen.push([e.violatedDirective, e.blockedURI]));
        {action};
        setTimeout(() => resolve([seen, {probe}]), {wait});
    }})"""


class PageTest(kvgui.ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
            cls.index_html = f.read()
        cls.scripts = sorted(os.path.relpath(p, DIST) for p in glob.glob(os.path.join(DIST, "assets", "*.js")))

    def fetch(self, path):
        return self.program.eval(
            f"fetch({json.dumps(path)}).then(async r => [r.status, r.headers.get('content-type'),"
            f" r.headers.get('content-security-policy'), await r.text()])")

    def test_page_comes_from_the_programs_own_origin_and_its_module_runs(self):
        p = self.program
        self.assertEqual(p.eval("location.href"), kvgui.ORIGIN + "/index.html")
        self.assertEqual(p.eval("document.documentElement.outerHTML.length > 0 && document.title"), "Vornalde")
        self.assertTrue(p.eval("window.isSecureContext"))
        self.assertEqual(p.eval("typeof crypto.subtle.digest"), "function")
        # The module script drew the page; the native handler is out of the page's reach.
        self.assertTrue(p.eval("document.querySelector('script[type=module][crossorigin]') !== null"))
        self.assertGreater(p.eval("document.getElementById('root').childElementCount"), 0)
        self.assertEqual(p.eval("typeof window.webkit"), "undefined")
        self.assertTrue(p.eval("Object.isFrozen(window.__DESKTOP__) &&"
                               " !Object.getOwnPropertyDescriptor(window, '__DESKTOP__').writable"))

    def test_the_top_page_stays_on_the_programs_origin(self):
        p = self.program

        def state():
            try:
                return p.eval("[location.href, document.readyState, !!window.__DESKTOP__, window.__marked === true]")
            except kvgui.JsError:  # the page is being replaced
                return None

        # Every way of leaving is refused before a request leaves, and the page keeps its state: no reload.
        with kvgui.LoopbackServer() as server:
            remote = server.url
            post = ("const f = document.createElement('form'); f.method = 'POST'; f.action = %s;"
                    " const i = document.createElement('input'); i.name = 'secret'; i.value = 'x'; f.append(i);"
                    " document.body.append(f); f.submit()")
            for how, action in [
                ("address", f"location.href = {json.dumps(remote + '/nav')}"),
                ("replace", f"location.replace({json.dumps(remote + '/replace')})"),
                ("form post", post % json.dumps(remote + "/form")),
                ("link", f"Object.assign(document.createElement('a'), {{href: {json.dumps(remote + '/link')}}}).click()"),
                ("new window", f"window.open({json.dumps(remote + '/open')})"),
                ("blank", "location.href = 'about:blank'"),
            ]:
                with self.subTest(how=how):
                    p.eval(f"window.__marked = true, setTimeout(() => {{ {action} }}, 100), true")
                    time.sleep(1.5)
                    self.assertEqual(state(), [kvgui.ORIGIN + "/index.html", "complete", True, True])
            self.assertEqual(server.seen, [])
        self.assertEqual(p.invoke("win_is_maximized"), ("ok", False))

    def test_listeners_of_a_previous_document_do_not_reach_the_next_one(self):
        p = self.program
        listen = ("(async () => {{ window.__got = []; await window.__DESKTOP__.listen({0},"
                  " e => window.__got.push([e.event, e.payload])); window.__marked = true; return true; }})()")
        emit = lambda name: p.invoke("plugin:event|emit", "{event: %s, payload: {n: 1}}" % json.dumps(name))
        p.eval(listen.format(json.dumps("kv-old")))
        p.fire("location.reload()")

        def reloaded():
            try:
                return p.eval("document.readyState === 'complete' && !!window.__DESKTOP__ && window.__marked !== true")
            except kvgui.JsError:  # asked while the old document went away
                return False
        kvgui.wait_for(reloaded, 15, 0.1, "the page to reload")
        # The new document's handler gets the number the old one's had.
        p.eval(listen.format(json.dumps("kv-new")))
        self.assertEqual(emit("kv-old"), ("ok", None))
        self.assertEqual(emit("kv-new"), ("ok", None))
        kvgui.wait_for(lambda: p.eval("window.__got.length") > 0, 10, 0.05, "the event")
        time.sleep(0.7)
        self.assertEqual(p.eval("window.__got"), [["kv-new", {"n": 1}]])

    def test_a_burst_of_events_arrives_whole_and_in_order(self):
        p = self.program
        p.eval("(async () => { window.__burst = []; window.__stopBurst = await window.__DESKTOP__.listen('kv-burst',"
               " e => window.__burst.push(e.payload.n)); return true; })()")
        p.eval("Promise.all(Array.from({ length: 2000 }, (_, n) =>"
               " window.__DESKTOP__.invoke('plugin:event|emit', { event: 'kv-burst', payload: { n } }))).then(() => true)")
        kvgui.wait_for(lambda: p.eval("window.__burst.length") >= 2000, 20, 0.1, "the events")
        time.sleep(0.5)
        self.assertEqual(p.eval("window.__burst"), list(range(2000)))
        p.eval("window.__stopBurst().then(() => true)")

    def test_inline_script_is_refused(self):
        seen, ran = self.program.eval(violations_after(
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true';"
            " document.head.appendChild(s)", "window.__inlineRan === true"))
        self.assertFalse(ran)
        self.assertIn(["script-src-elem", "inline"], seen)

    def test_pictures_load_by_address_only_from_the_map_tile_hosts(self):
        seen, _ = self.program.eval(violations_after(
            "for (const src of ['https://example.com/a.png', 'https://webrd01.is.autonavi.com/b.png',"
            " 'https://restapi.amap.com/c.png', 'data:image/gif;base64,R0lGODlhAQABAAAAACw=']) {"
            " const i = new Image(); i.src = src; }"))
        self.assertEqual(seen, [["img-src", "https://example.com/a.png"]])

    def test_fetch_reaches_a_plain_http_server_on_loopback(self):
        with kvgui.LoopbackServer(b'{"served": "loopback"}', "application/json") as server:
            body = self.program.eval(f"fetch({json.dumps(server.url + '/data')}).then(r => r.json())")
            self.assertEqual(body, {"served": "loopback"})

    def test_every_unknown_path_yields_the_page_with_its_policy(self):
        for path in ["/", "", "/index", "/index.html", "/vault/trips", "/assets/missing-0000.js", "/%69ndex"]:
            with self.subTest(path=path):
                status, content_type, policy, text = self.fetch(path or "/")
                self.assertEqual(status, 200)
                self.assertEqual(content_type, "text/html; charset=utf-8")
                self.assertEqual(text, self.index_html)
                self.assertTrue(policy.startswith("default-src 'self'; script-src 'self' 'sha256-"), policy)
                sources = policy.split("; ")[1].split(" ")[2:]
                self.assertEqual(len(sources), len(self.scripts))
                self.assertEqual(policy.replace(" " + " ".join(sources), ""), POLICY)

    def test_scripts_and_style_sheets_carry_their_type_and_no_policy(self):
        for script in self.scripts:
            status, content_type, policy, text = self.fetch("/" + script)
            self.assertEqual((status, content_type, policy), (200, "text/javascript; charset=utf-8", None))
            with open(os.path.join(DIST, script), encoding="utf-8") as f:
                self.assertEqual(text, f.read())
        for sheet in glob.glob(os.path.join(DIST, "assets", "*.css")):
            _, content_type, policy, _ = self.fetch("/" + os.path.relpath(sheet, DIST))
            self.assertEqual((content_type, policy), ("text/css; charset=utf-8", None))


if __name__ == "__main__":
    unittest.main()
