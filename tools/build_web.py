#!/usr/bin/env python3
"""Builds the page in web/ into an output folder for the asset table.

web/index.html is the page; every file of web/src/ goes to assets/ under a content-hashed name
(<stem>-<8 base64url characters of the SHA-256>.<ext>), and the references between them (the page's
./src/ links, the scripts' relative imports, the style sheets' url() and @import) are rewritten to those
names. A file is named after its final bytes, so its importers are named after the new names too.
"""

import argparse
import base64
import hashlib
import os
import pathlib
import re
import shutil
import sys

HASH_CHARS = 8

# Static imports, re-exports, bare imports and dynamic imports of a relative module.
JS_REF = re.compile(r"""(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(["'])(\./[^"'\s]+)\2""")
CSS_REF = re.compile(r"""(url\(\s*|@import\s+)(["']?)(\./[^"')\s]+)\2""")
HTML_REF = re.compile(r"""\b(src|href)=(["'])(\./src/[^"']+)\2""")
VERSION = re.compile(r"^[0-9A-Za-z.+-]+$")


class BuildError(Exception):
    pass


def content_hash(data: bytes) -> str:
    return base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode("ascii")[:HASH_CHARS]


def hashed_name(name: str, data: bytes) -> str:
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    return f"{stem}-{content_hash(data)}" + (f".{ext}" if ext else "")


def pattern_for(name: str):
    if name.endswith(".js"):
        return JS_REF
    if name.endswith(".css"):
        return CSS_REF
    return None


def references(name: str, text: str, sources: dict) -> list:
    pattern = pattern_for(name)
    if pattern is None:
        return []
    found = []
    for match in pattern.finditer(text):
        target = match.group(3)[2:]
        if target not in sources:
            raise BuildError(f"src/{name}: {match.group(3)} is not a file of web/src")
        found.append(target)
    return found


def build_assets(src: pathlib.Path, version: str) -> dict:
    """Returns {source name: (output name, bytes)} for every file of src."""
    sources = {}
    for path in sorted(src.iterdir()):
        if path.is_dir():
            raise BuildError(f"{path}: web/src holds files only")
        data = path.read_bytes()
        if path.suffix == ".js":
            data = data.replace(b"__APP_VERSION__", version.encode("ascii"))
        sources[path.name] = data

    texts = {n: d.decode("utf-8") for n, d in sources.items() if pattern_for(n)}
    deps = {n: references(n, texts[n], sources) if n in texts else [] for n in sources}

    built = {}
    visiting = set()

    def visit(name):
        if name in built:
            return
        if name in visiting:
            raise BuildError(f"src/{name}: import cycle; hashed names need an acyclic graph")
        visiting.add(name)
        for dep in deps[name]:
            visit(dep)
        visiting.discard(name)
        data = sources[name]
        if name in texts:
            pattern = pattern_for(name)
            text = pattern.sub(lambda m: m.group(1) + m.group(2) + "./" + built[m.group(3)[2:]][0] + m.group(2),
                               texts[name])
            data = text.encode("utf-8")
        built[name] = (hashed_name(name, data), data)

    for name in sources:
        visit(name)
    return built


def build_page(page: pathlib.Path, built: dict) -> bytes:
    text = page.read_text(encoding="utf-8")

    def rewrite(match):
        target = match.group(3)[len("./src/"):]
        if target not in built:
            raise BuildError(f"index.html: {match.group(3)} is not a file of web/src")
        return f"{match.group(1)}={match.group(2)}./assets/{built[target][0]}{match.group(2)}"

    return HTML_REF.sub(rewrite, text).encode("utf-8")


def replace_folder(staging: pathlib.Path, out: pathlib.Path):
    # Only ever remove a folder this script made: an empty one or one holding a built page.
    if out.exists():
        if any(out.iterdir()) and not (out / "index.html").is_file():
            raise BuildError(f"{out}: exists and is not a web build; not replacing it")
        shutil.rmtree(out)
    os.replace(staging, out)


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--web", required=True, type=pathlib.Path, help="the web/ folder")
    parser.add_argument("--out", required=True, type=pathlib.Path, help="the output folder (dist/)")
    parser.add_argument("--version", required=True, help="the program's version text")
    parser.add_argument("--stamp", type=pathlib.Path, help="a file rewritten with the output's list")
    args = parser.parse_args(argv)
    try:
        if not VERSION.match(args.version):
            raise BuildError(f"bad version text {args.version!r}")
        built = build_assets(args.web / "src", args.version)
        page = build_page(args.web / "index.html", built)

        staging = args.out.with_name(args.out.name + ".staging")
        if staging.exists():
            shutil.rmtree(staging)
        (staging / "assets").mkdir(parents=True)
        (staging / "index.html").write_bytes(page)
        listing = [f"index.html {len(page)}"]
        for name, data in sorted(built.values()):
            (staging / "assets" / name).write_bytes(data)
            listing.append(f"assets/{name} {len(data)}")
        replace_folder(staging, args.out)
        if args.stamp:
            args.stamp.write_text("\n".join(listing) + "\n", encoding="utf-8")
    except (BuildError, OSError, UnicodeDecodeError) as error:
        print(f"build_web: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
