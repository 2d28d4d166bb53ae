#!/usr/bin/env python3
"""Fails when a product folder includes a header of a folder above it, or
tests a platform macro where it should not.

Order, top to bottom: app > service > routines > gateway, database, logging >
json, text. platform/ is reached only from service/, app/ and logging/ (the
journal's hold on the standard error), and includes nothing but itself and
text/. Folders on one level stay apart unless listed in SIDEWAYS.

Which system the build is for (_WIN32, __linux__, _MSC_VER and the like) is
asked by a preprocessor condition only in platform/ and in text/'s edge
conversions (EDGE_CONVERSIONS, the files CONTRIBUTING.md names); everywhere
else the build picks a file per system (*_posix.cpp, *_windows.cpp).
Compiler checks (__clang__, __GNUC__) for a warning or an extension are not
the system's and stay allowed.

tests/, tools/ and bench/ are exempt: they are not the product, and a test
may need the system directly to set up what it checks.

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
PLATFORM_USERS = {"app", "service", "logging", "platform"}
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

# text/'s conversions at the edge of the system, where its own text and
# paths meet the internal Windows-1252.
EDGE_CONVERSIONS = {
    "text/date_time_posix.cpp",
    "text/date_time_windows.cpp",
    "text/system_text_posix.cpp",
    "text/system_text_windows.cpp",
    "text/windows_text.hpp",
}
# The macros that name a system, its C library or its toolchain.
PLATFORM_MACRO = re.compile(
    r"\b(_WIN32|_WIN64|WIN32|WIN64|_WINDOWS|__WIN32__|__WINDOWS__|__CYGWIN__|__MINGW32__"
    r"|__MINGW64__|_MSC_VER|__linux__|__linux|linux|__gnu_linux__|__APPLE__|__MACH__"
    r"|__unix__|__unix|unix|__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__ANDROID__"
    r"|__sun|__GLIBC__|_POSIX_VERSION|_POSIX_C_SOURCE)\b"
)
# A preprocessor condition (continued lines joined) and the macros it tests.
CONDITION = re.compile(r"[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)")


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


def platform_conditions(text: str):
    """The platform macros each preprocessor condition of text tests, by line."""
    lines = text.splitlines()
    number = 0
    while number < len(lines):
        first = number
        logical = lines[number]
        while logical.endswith("\\") and number + 1 < len(lines):
            number += 1
            logical = logical[:-1] + " " + lines[number]
        number += 1
        match = CONDITION.match(logical)
        if not match:
            continue
        condition = re.sub(r"//.*|/\*.*?\*/", "", match.group(2))
        macros = PLATFORM_MACRO.findall(condition)
        if macros:
            yield first + 1, sorted(set(macros))


def platform_violations(root: pathlib.Path):
    found = []
    for folder in sorted(FOLDERS - {"platform"}):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h"}:
                continue
            rel = path.relative_to(root).as_posix()
            if rel in EDGE_CONVERSIONS:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for line, macros in platform_conditions(text):
                found.append((rel, line, macros))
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
    missing = sorted(e for e in EDGE_CONVERSIONS if not (root / e).is_file())
    for edge in missing:
        print(f"{edge}: listed edge conversion does not exist; remove it")
    conditions = platform_violations(root)
    for source, line, macros in conditions:
        print(
            f"{source}:{line}: tests {', '.join(macros)} outside platform/; give each "
            "system a file of its own (*_posix.cpp, *_windows.cpp) or a platform/ function"
        )
    return 1 if bad or stale or missing or conditions else 0


if __name__ == "__main__":
    sys.exit(main())
