#!/usr/bin/env python3
"""Writes the seed inputs of library_header_fuzz from real files of every tree of
cmake/targets.cmake, built under build/: each tree's fake resolver (a library), a copy bound from
its template (a program), its userland's C library, and the fake resolver cut where its last
loadable segment begins. A seed is the file's size (8 bytes, little-endian) and its bytes up to
the end of its program header table, which is all the check reads of it.

    python3 fuzz/make_library_seeds.py     (after building the trees; rewrites the seed directory)
"""

import pathlib
import re
import struct
import subprocess
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build"
out_dir = root / "fuzz" / "corpus" / "library_header_fuzz"


def trees():
    """(preset, the C library of its userland) of every row of cmake/targets.cmake, with the fields
    found by the names the table's own reader gives them."""
    table = (root / "cmake" / "targets.cmake").read_text()
    names = ["NAME", *re.search(r"^set\(_tarvin_target_fields ([^)]*)\)", table, re.M).group(1).split()]
    for row in re.findall(r'^\s*"(linux-[^"]*)"', table, re.M):
        field = dict(zip(names, row.split()))
        sysroot = build / f"sysroot-{field['LIBC']}-{field['DEBIAN_ARCH']}"
        if field["LIBC"] == "glibc":
            libc = next(iter(sorted([*sysroot.glob("lib/*/libc.so.6"), *sysroot.glob("usr/lib/*/libc.so.6")])))
        else:
            libc = sysroot / field["INTERPRETER"].lstrip("/")
        yield field["PRESET"], libc


def headers(data):
    """Whether the file is of the 64-bit class, its byte order for struct, and its program header
    table's offset, entry size and count."""
    wide = data[4] == 2
    order = ">" if data[5] == 2 else "<"
    phoff = struct.unpack_from(order + ("Q" if wide else "I"), data, 32 if wide else 28)[0]
    phentsize, phnum = struct.unpack_from(order + "HH", data, 54 if wide else 42)
    return wide, order, phoff, phentsize, phnum


def seed(data, size=None):
    _, _, phoff, phentsize, phnum = headers(data)
    return struct.pack("<Q", len(data) if size is None else size) + data[:max(64, phoff + phentsize * phnum)]


def cut_at_last_segment(data):
    wide, order, phoff, phentsize, phnum = headers(data)
    loads = [struct.unpack_from(order + ("Q" if wide else "I"), data, phoff + i * phentsize + (8 if wide else 4))[0]
             for i in range(phnum) if struct.unpack_from(order + "I", data, phoff + i * phentsize)[0] == 1]
    return max(loads) // 4096 * 4096


def main():
    seeds = {}
    bind = build / "native" / "bin" / "tarvin-bind"
    with tempfile.TemporaryDirectory() as scratch:
        for tree, libc in trees():
            library = (build / tree / "fixtures" / "startupinfo" / "libmerrow.so").read_bytes()
            seeds[f"{tree}-library"] = seed(library)
            seeds[f"{tree}-library-cut"] = seed(library, cut_at_last_segment(library))
            seeds[f"{tree}-c-library"] = seed(libc.read_bytes())
            copy = pathlib.Path(scratch) / f"{tree}-copy"
            subprocess.run([str(bind), str(build / tree / "stripped" / "tarvin"), str(copy), "--app", "app.dll"],
                           check=True, capture_output=True)
            seeds[f"{tree}-bound-copy"] = seed(copy.read_bytes())
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (out_dir / name).write_bytes(data)
    print(f"wrote {len(seeds)} seeds to {out_dir}")


if __name__ == "__main__":
    main()
