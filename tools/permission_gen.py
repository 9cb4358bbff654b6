#!/usr/bin/env python3
"""Resolves the page's access table from the permission manifests and the capabilities, and writes both
as C++ source defining `kivlomar::page_permissions()`.

    permission_gen.py --manifests DIR --capabilities DIR --out FILE

A manifest (one JSON file each): {"identifier", "module", "default": {"description", "permissions"},
"permissions": [{"identifier", "allow", "deny"}]}. A capability: {"identifier", "description", "local",
"remote_urls", "windows", "webviews", "permissions"}. Permissions and sets are referred to as
"<manifest>:<name>"; inside a manifest's own set a name without ":" is the manifest's own.
Any inconsistency stops the build with a message naming the file and the entry."""

import argparse
import json
import os
import sys

PREFIX = "plugin:"


class DataError(Exception):
    pass


def _strings(value, where):
    if not isinstance(value, list) or not all(isinstance(v, str) and v for v in value):
        raise DataError(f"{where}: expected a list of non-empty texts")
    return value


def _command_names(value, where):
    for name in _strings(value, where):
        if "|" in name or any(c.isspace() for c in name):
            raise DataError(f"{where}: {name!r} is not a command name")
    return value


def _load_identified_object(path):
    """A data file: a JSON object with a non-empty `identifier`."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise DataError(f"{path}: expected a JSON object")
    ident = data.get("identifier")
    if not isinstance(ident, str) or not ident:
        raise DataError(f"{path}: no identifier")
    return data, ident


def load_manifest(path):
    data, ident = _load_identified_object(path)
    module = data.get("module", "")
    if not isinstance(module, str) or "|" in module:
        raise DataError(f"{path}: bad module name")
    default = data.get("default", {})
    if not isinstance(default, dict) or not isinstance(data.get("permissions", []), list):
        raise DataError(f"{path}: bad default set or permission list")
    permissions = []
    seen = set()
    for p in data.get("permissions", []):
        pid = p.get("identifier") if isinstance(p, dict) else None
        if not isinstance(pid, str) or not pid or ":" in pid or pid in seen or pid == "default":
            raise DataError(f"{path}: bad or repeated permission identifier {pid!r}")
        seen.add(pid)
        allow = _command_names(p.get("allow", []), f"{path}: {pid} allow")
        deny = _command_names(p.get("deny", []), f"{path}: {pid} deny")
        if (allow or deny) and not module:
            raise DataError(f"{path}: {pid} names commands but the manifest has no module")
        permissions.append({"identifier": pid, "allow": allow, "deny": deny})
    permissions.sort(key=lambda p: p["identifier"])
    description = default.get("description", "")
    if not isinstance(description, str):
        raise DataError(f"{path}: bad default set description")
    return {"identifier": ident, "module": module, "path": path,
            "default": {"identifier": "default", "description": description,
                        "permissions": _strings(default.get("permissions", []), f"{path}: default set")},
            "permissions": permissions}


def load_capability(path):
    data, ident = _load_identified_object(path)
    local = data.get("local", True)
    if not isinstance(local, bool):
        raise DataError(f"{path}: local must be true or false")
    return {"identifier": ident, "path": path, "local": local,
            "remote_urls": _strings(data.get("remote_urls", []), f"{path}: remote_urls"),
            "windows": _strings(data.get("windows", []), f"{path}: windows"),
            "webviews": _strings(data.get("webviews", []), f"{path}: webviews"),
            "permissions": _strings(data.get("permissions", []), f"{path}: permissions")}


def load_dir(folder, loader):
    items = [loader(os.path.join(folder, name)) for name in sorted(os.listdir(folder)) if name.endswith(".json")]
    items.sort(key=lambda item: item["identifier"])
    for a, b in zip(items, items[1:]):
        if a["identifier"] == b["identifier"]:
            raise DataError(f"{b['path']}: identifier {b['identifier']!r} is also in {a['path']}")
    return items


def expand(reference, manifests, where, trail=()):
    """The permissions a reference grants, in order: (manifest, permission) pairs."""
    manifest_id, sep, name = reference.rpartition(":")
    if not sep or manifest_id not in manifests:
        raise DataError(f"{where}: {reference!r} names no manifest")
    manifest = manifests[manifest_id]
    if name == "default":
        if reference in trail:
            raise DataError(f"{where}: the set {reference!r} names itself through {' -> '.join(trail)}")
        out = []
        for entry in manifest["default"]["permissions"]:
            full = entry if ":" in entry else f"{manifest_id}:{entry}"
            out += expand(full, manifests, f"{manifest['path']}: default set", trail + (reference,))
        return out
    for permission in manifest["permissions"]:
        if permission["identifier"] == name:
            return [(manifest, permission)]
    raise DataError(f"{where}: {reference!r} names no permission of {manifest_id!r}")


def resolve(manifest_list, capabilities):
    """The access table: {"allowed": {command: [entry]}, "denied": {...}, "has_app_manifest": False}."""
    manifests = {m["identifier"]: m for m in manifest_list}
    allowed, denied = {}, {}
    for capability in capabilities:
        contexts = ([("local", "")] if capability["local"] else []) + [("remote", u) for u in capability["remote_urls"]]
        granted, seen = [], set()
        for reference in capability["permissions"]:
            for manifest, permission in expand(reference, manifests, capability["path"]):
                key = (manifest["identifier"], permission["identifier"])
                if key not in seen:
                    seen.add(key)
                    granted.append((manifest, permission))
        for manifest, permission in granted:
            for field, table in (("allow", allowed), ("deny", denied)):
                for command in permission[field]:
                    for kind, url in contexts:
                        table.setdefault(f"{PREFIX}{manifest['module']}|{command}", []).append(
                            {"context": kind, "url": url, "windows": capability["windows"],
                             "webviews": capability["webviews"]})
    return {"allowed": allowed, "denied": denied, "has_app_manifest": False}


def cpp_text(text):
    out = []
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c in '"\\?':
            out.append("\\" + c)
        elif 0x20 <= byte < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def cpp_list(items):
    return "{" + ", ".join(cpp_text(i) for i in items) + "}"


def cpp_entries(entries):
    parts = []
    for e in entries:
        context = "framework::ExecutionContext::" + e["context"]
        parts.append(f"{{{context}, {cpp_text(e['url'])}, {cpp_list(e['windows'])}, {cpp_list(e['webviews'])}, std::nullopt}}")
    return "{" + ", ".join(parts) + "}"


def write_cpp(manifests, table):
    lines = ["// Made at build time by tools/permission_gen.py from config/permissions and config/capabilities.",
             '#include "main/page_permissions.hpp"', "", "namespace kivlomar {", "",
             "framework::PagePermissions page_permissions() {", "    framework::PagePermissions data;",
             "    data.manifests = {"]
    for m in manifests:
        d = m["default"]
        lines.append(f"        {{{cpp_text(m['identifier'])}, {cpp_text(m['module'])},")
        lines.append(f"         {{{cpp_text(d['identifier'])}, {cpp_text(d['description'])}, {cpp_list(d['permissions'])}}},")
        lines.append("         {")
        for p in m["permissions"]:
            lines.append(f"             {{{cpp_text(p['identifier'])}, {cpp_list(p['allow'])}, {cpp_list(p['deny'])}}},")
        lines.append("         }},")
    lines.append("    };")
    for field in ("allowed", "denied"):
        lines.append(f"    data.table.{field} = {{")
        for command in sorted(table[field]):
            lines.append(f"        {{{cpp_text(command)}, {cpp_entries(table[field][command])}}},")
        lines.append("    };")
    lines += [f"    data.table.has_app_manifest = {'true' if table['has_app_manifest'] else 'false'};",
              "    return data;", "}", "", "}  // namespace kivlomar", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifests", required=True)
    parser.add_argument("--capabilities", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        manifests = load_dir(args.manifests, load_manifest)
        capabilities = load_dir(args.capabilities, load_capability)
        table = resolve(manifests, capabilities)
    except (DataError, OSError, ValueError) as error:
        print(f"permission_gen: {error}", file=sys.stderr)
        return 1
    text = write_cpp(manifests, table)
    temporary = args.out + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
