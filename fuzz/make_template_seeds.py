#!/usr/bin/env python3
"""Writes the seed inputs of bind_template_fuzz: tiny launcher-shaped ELF files (headers, a
read-only segment with the version what-string, a writable segment with the slot and the bundle
marker, a section header table), each behind the fuzz target's input header: one byte of name
length, the name, and an 8-byte little-endian bundle offset.

The placeholder, signature and what-string are read from copy/slot_layout.h and
product/identity.h, so the seeds follow the layout when it changes. Run it from anywhere; it rewrites the seed directory."""

import pathlib
import re
import struct

root = pathlib.Path(__file__).resolve().parent.parent
layout = (root / "copy" / "slot_layout.h").read_text() + (root / "product" / "identity.h").read_text()
out_dir = root / "fuzz" / "corpus" / "bind_template_fuzz"


def define(name):
    return re.search(r"#define " + name + r"\s+(.*?)(?<!\\)\n", layout, re.S).group(1)


def constant(name):
    return int(re.search(r"\b" + name + r" = (\d+);", layout).group(1))


placeholder = (re.search(r'"(\w+)"', define("TARVIN_PLACEHOLDER_FIRST_HALF")).group(1)
               + re.search(r'"(\w+)"', define("TARVIN_PLACEHOLDER_SECOND_HALF")).group(1)).encode()
signature = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", define("TARVIN_BUNDLE_SIGNATURE_BYTES")))
what_prefix = re.search(r'"(.*)"', define("TARVIN_WHAT_STRING_PREFIX")).group(1).encode()
slot_size = constant("binding_slot_size")
offset_position = constant("bundle_offset_position")
assert len(placeholder) == 64 and len(signature) == constant("bundle_signature_size")

commit = b"0123456789abcdef0123456789abcdef01234567"


def template(bits=32, machine=40, flags=0x05000400, slot=0x400, data_size=0x500):
    wide = bits == 64
    word = "Q" if wide else "I"
    phoff, phentsize = 0x40, 56 if wide else 32
    data_begin = 0x400
    shoff = data_begin + data_size
    shentsize, shnum = (64 if wide else 40), 3
    b = bytearray(shoff + shnum * shentsize)

    def put(at, fmt, value):
        struct.pack_into("<" + fmt, b, at, value)

    b[0:7] = bytes([0x7F, ord("E"), ord("L"), ord("F"), 2 if wide else 1, 1, 1])
    put(16, "H", 3)  # a position-independent executable
    put(18, "H", machine)
    put(20, "I", 1)
    put(32 if wide else 28, word, phoff)
    put(40 if wide else 32, word, shoff)
    put(48 if wide else 36, "I", flags)
    put(52 if wide else 40, "H", 64 if wide else 52)
    put(54 if wide else 42, "H", phentsize)
    put(56 if wide else 44, "H", 2)
    put(58 if wide else 46, "H", shentsize)
    put(60 if wide else 48, "H", shnum)

    def segment(at, pflags, offset, size):
        put(at, "I", 1)
        put(at + (4 if wide else 24), "I", pflags)
        put(at + (8 if wide else 4), word, offset)
        put(at + (32 if wide else 16), word, size)
        put(at + (40 if wide else 20), word, size)

    segment(phoff, 4, 0, data_begin)
    segment(phoff + phentsize, 6, data_begin, data_size)

    def section(index, offset, size):
        at = shoff + index * shentsize
        put(at + 4, "I", 1)
        put(at + (24 if wide else 16), word, offset)
        put(at + (32 if wide else 20), word, size)

    section(1, 0x100, 0x300)
    section(2, data_begin, data_size)

    what = what_prefix + commit + b"\0"
    b[0x100:0x100 + len(what)] = what
    b[slot:slot + 64] = placeholder
    sig = slot + offset_position + 8
    b[sig:sig + len(signature)] = signature
    return b


def bound(t, name, offset=0, slot=0x400):
    t = bytearray(t)
    t[slot:slot + slot_size] = name + bytes(slot_size - len(name))
    struct.pack_into("<Q", t, slot + offset_position, offset)
    return t


def seed(name, offset, body):
    return bytes([len(name)]) + name + struct.pack("<Q", offset) + bytes(body)


seeds = {
    "arm32-unbound": seed(b"app.dll", 0, template()),
    "arm32-unbound-offset": seed(b"app.dll", 0x12345, template()),
    "x86-64-unbound": seed(b"My App.dll", 0, template(64, 62, 0)),
    "arm32-long-name": seed(b"n" * 255, 2**63, template()),
    "arm32-empty-name": seed(b"", 7, template()),
    "arm32-bound": seed(b"other.dll", 0, bound(template(), b"app.dll", 4096)),
    "arm32-bundle-appended": seed(b"app.dll", 0, template() + signature + placeholder),
    "arm32-stray-placeholder": seed(b"app.dll", 0, template()[:0x200] + placeholder + template()[0x240:]),
    "arm32-slot-not-clean": seed(b"app.dll", 0, template()[:0x440] + b"x" + template()[0x441:]),
    "arm32-cut": seed(b"app.dll", 0, template()[:0x500]),
}


def completed_by_name(marker, split):
    """A template whose bytes just before the slot are the first part of marker, bound to a name
    that begins with the rest of it: the name holds no whole marker, yet the copy does."""
    t = template()
    t[0x400 - split:0x400] = marker[:split]
    return seed(marker[split:] + b".dll", 0, t)


# Inputs that once broke a property; kept so that every run replays them.
seeds["finding-name-completes-placeholder"] = completed_by_name(placeholder, 32)
seeds["finding-name-completes-signature"] = completed_by_name(signature, 16)

out_dir.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (out_dir / name).write_bytes(data)
print(f"wrote {len(seeds)} seeds to {out_dir}")
