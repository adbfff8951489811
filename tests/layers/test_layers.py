"""The include rule of ARCHITECTURE.md: every include between the launcher's rooms points down to
a lower floor, none runs across a floor or back up, and crt/ is included by nothing.

A room's floor is its place in the table below; an include of a room on the same floor or a higher
one, or of a room the table does not know, fails with the file and the line that makes it.
"""

import re
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]

# Which rooms each room may include, besides itself.
MAY_INCLUDE = {
    # The C header for resolver writers: the launcher's side of it is resolver/entry_points.h.
    "include": set(),
    "platform": set(),
    "version": set(),
    "copy": {"platform"},
    "product": {"platform"},
    "trace": {"platform"},
    "resolver": {"include", "copy", "product", "trace", "version", "platform"},
    "launcher": {"resolver", "copy", "product", "trace", "version", "platform"},
    "crt": {"platform"},
    "tools/bind": {"copy", "product"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    """The room a source file or an include path belongs to: its first directory (tools/bind for
    the binding tool), or None for a bare file name."""
    parts = Path(path).parts
    if len(parts) < 2:
        return None
    return "/".join(parts[:2]) if parts[0] == "tools" else parts[0]


def sources():
    for room in MAY_INCLUDE:
        for path in sorted((SOURCE_DIR / room).rglob("*")):
            if path.suffix in (".c", ".cpp", ".h") and "tests" not in path.parts:
                yield path


def test_every_include_points_down():
    wrong = []
    seen = 0
    for path in sources():
        relative = path.relative_to(SOURCE_DIR)
        room = room_of(relative)
        for match in INCLUDE.finditer(path.read_text()):
            seen += 1
            target = room_of(match.group(1))
            if target is None or target == room:
                continue
            if target not in MAY_INCLUDE[room]:
                line = path.read_text().count("\n", 0, match.start()) + 1
                wrong.append(f"{relative}:{line} includes {match.group(1)} ({room} may include "
                             f"{', '.join(sorted(MAY_INCLUDE[room])) or 'nothing of ours'})")
    assert seen > 0, "no include read: the rooms moved"
    assert wrong == []


def test_the_rule_knows_every_room_of_the_library():
    # A new room must take its place in the table (and in ARCHITECTURE.md) before it is used.
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    rooms = set(re.findall(r"add_subdirectory\((\w+)\)", cmake)) | set(re.findall(r"include\((\w+)/CMakeLists", cmake))
    assert rooms - {"tests", "fuzz"} <= set(MAY_INCLUDE)
