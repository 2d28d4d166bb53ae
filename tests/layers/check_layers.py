#!/usr/bin/env python3
"""Fails when a product folder includes a header of a folder above it.

Order, top to bottom: app > service > routines > gateway, database, logging >
json, text. platform/ is reached only from service/ and app/, and includes
nothing but itself and text/. Folders on one level stay apart unless listed
in SIDEWAYS. tests/, tools/ and bench/ are exempt.

Usage: check_layers.py <source root>
"""

import pathlib
import re
import sys

LEVEL = {
    "app": 5,
    "service": 4,
    "routines": 3,
    "gateway": 2,
    "database": 2,
    "logging": 2,
    "json": 1,
    "text": 1,
}
PLATFORM_USERS = {"app", "service", "platform"}
PLATFORM_MAY_INCLUDE = {"platform", "text"}
# Same-level includes that are part of the design: the database half of the
# activity log writes the text half, the gateway logs, and the JSON writer
# converts code pages.
SIDEWAYS = {("database", "logging"), ("gateway", "logging"), ("json", "text")}
# Known exceptions, each with its reason. A listed pair that no longer occurs
# is reported too, so that the list shrinks with the code.
EXCEPTIONS: set[tuple[str, str]] = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)
FOLDERS = set(LEVEL) | {"platform"}


def allowed(source: str, target: str) -> bool:
    if source == target:
        return True
    if target == "platform":
        return source in PLATFORM_USERS
    if source == "platform":
        return target in PLATFORM_MAY_INCLUDE
    if LEVEL[target] < LEVEL[source]:
        return True
    return LEVEL[target] == LEVEL[source] and (source, target) in SIDEWAYS


def violations(root: pathlib.Path):
    found = []
    for folder in sorted(FOLDERS):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h"}:
                continue
            rel = path.relative_to(root).as_posix()
            for target, rest in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                if target in FOLDERS and not allowed(folder, target):
                    found.append((rel, f"{target}/{rest}"))
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = violations(root)
    bad = [v for v in found if v not in EXCEPTIONS]
    stale = sorted(EXCEPTIONS - set(found))
    for source, header in bad:
        print(f"{source}: includes {header}, which lies above or beside it")
    for source, header in stale:
        print(f"{source}: listed exception for {header} no longer occurs; remove it")
    return 1 if bad or stale else 0


if __name__ == "__main__":
    sys.exit(main())
