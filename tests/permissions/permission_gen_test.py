"""The access table generator on small data sets: nested sets, denials, remote grants, and the data
errors that must stop the build."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("KV_TOOLS_DIR", os.path.join(os.path.dirname(__file__), "../../tools")))
import permission_gen  # noqa: E402


def pair(command):
    name = command.replace("_", "-")
    return [{"identifier": f"allow-{name}", "allow": [command], "deny": []},
            {"identifier": f"deny-{name}", "allow": [], "deny": [command]}]


class ResolveTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.manifests = os.path.join(self.folder.name, "manifests")
        self.capabilities = os.path.join(self.folder.name, "capabilities")
        os.makedirs(self.manifests)
        os.makedirs(self.capabilities)
        self.write_manifest("core", "", ["core:win:default", "core:ev:default"], [])
        self.write_manifest("core:win", "win", ["allow-size", "allow-title"], pair("size") + pair("title") + pair("close"))
        self.write_manifest("core:ev", "ev", ["allow-listen", "core:win:allow-size"], pair("listen"))

    def tearDown(self):
        self.folder.cleanup()

    def write_manifest(self, identifier, module, default, permissions):
        with open(os.path.join(self.manifests, identifier.replace(":", "-") + ".json"), "w") as f:
            json.dump({"identifier": identifier, "module": module,
                       "default": {"description": "", "permissions": default}, "permissions": permissions}, f)

    def write_capability(self, identifier, permissions, **fields):
        data = {"identifier": identifier, "windows": ["main"], "permissions": permissions, **fields}
        with open(os.path.join(self.capabilities, identifier + ".json"), "w") as f:
            json.dump(data, f)

    def resolve(self):
        manifests = permission_gen.load_dir(self.manifests, permission_gen.load_manifest)
        capabilities = permission_gen.load_dir(self.capabilities, permission_gen.load_capability)
        return permission_gen.resolve(manifests, capabilities)

    def test_sets_expand_through_sets_and_a_permission_reached_twice_grants_once(self):
        self.write_capability("main", ["core:default", "core:win:allow-size"])
        table = self.resolve()
        local = {"context": "local", "url": "", "windows": ["main"], "webviews": []}
        self.assertEqual(table["allowed"], {"plugin:win|size": [local], "plugin:win|title": [local],
                                            "plugin:ev|listen": [local]})
        self.assertEqual(table["denied"], {})
        self.assertFalse(table["has_app_manifest"])

    def test_denials_and_one_entry_per_capability_and_context(self):
        self.write_capability("main", ["core:win:allow-size", "core:win:deny-close"])
        self.write_capability("web", ["core:win:allow-size"], local=False, remote_urls=["https://a.test/*"],
                              windows=[], webviews=["*"])
        table = self.resolve()
        self.assertEqual([e["context"] for e in table["allowed"]["plugin:win|size"]], ["local", "remote"])
        self.assertEqual(table["allowed"]["plugin:win|size"][1]["url"], "https://a.test/*")
        self.assertEqual(list(table["denied"]), ["plugin:win|close"])
        self.assertNotIn("plugin:win|close", table["allowed"])

    def test_inconsistent_data_is_refused(self):
        cases = {
            "unknown permission": ["core:win:allow-nothing"],
            "unknown manifest": ["core:nowhere:default"],
            "no manifest part": ["default"],
        }
        for what, permissions in cases.items():
            with self.subTest(what):
                self.write_capability("main", permissions)
                with self.assertRaises(permission_gen.DataError):
                    self.resolve()
        with self.subTest("a set naming itself"):
            self.write_manifest("core:loop", "loop", ["core:loop:default"], [])
            self.write_capability("main", ["core:loop:default"])
            with self.assertRaises(permission_gen.DataError):
                self.resolve()
        with self.subTest("a repeated permission"):
            self.write_manifest("core:win", "win", [], pair("size") + pair("size"))
            with self.assertRaises(permission_gen.DataError):
                self.resolve()

    def test_the_output_compiles_texts_safely(self):
        self.assertEqual(permission_gen.cpp_text('a"b\\c?d\n\u00e9'), '"a\\"b\\\\c\\?d\\012\\303\\251"')


if __name__ == "__main__":
    unittest.main()
