#!/usr/bin/env python3
"""Writes the seed inputs of record_fuzz: the records of copies bound by tarvin-bind with each kind
of option (none, a runtime directory, a search policy, a bundle, all of them), and of the
template, each as the record's body, the bytes after its signature. The signature is read from
copy/slot_layout.h.

    python3 fuzz/make_record_seeds.py     (after building build/native; rewrites the seed directory)
"""

import pathlib
import re
import subprocess
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent
build = root / "build"
out_dir = root / "fuzz" / "corpus" / "record_fuzz"

layout = (root / "copy" / "slot_layout.h").read_text()
signature_text = re.search(r"#define TARVIN_RECORD_SIGNATURE_BYTES\s+(.*?)(?<!\\)\n", layout, re.S).group(1)
signature = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", signature_text))
record_size = 120 + 255 + 1

OPTIONS = {
    "plain": [],
    "runtime-dir": ["--runtime-dir", "../runtime"],
    "kiosk": ["--runtime-dir", "../runtime", "--search", "app,runtime-dir"],
    "app-global": ["--search", "app,global"],
    "long-runtime-dir": ["--runtime-dir", "../" + "d" * 252],
    "bundle": ["--bundle", "BUNDLE"],
    "everything": ["--runtime-dir", "rt", "--search", "global,runtime-dir,app", "--bundle", "BUNDLE"],
}


def body(copy):
    data = copy.read_bytes()
    at = data.index(signature) + len(signature)
    assert data.count(signature) == 1
    return data[at:at - len(signature) + record_size]


def main():
    bind = build / "native" / "bin" / "tarvin-bind"
    template = build / "native" / "bin" / "tarvin"
    seeds = {"template": body(template)}
    with tempfile.TemporaryDirectory() as scratch:
        bundle = pathlib.Path(scratch) / "payload"
        bundle.write_bytes(b"a bundle of the application\n" * 100)
        for name, options in OPTIONS.items():
            copy = pathlib.Path(scratch) / name
            options = [str(bundle) if option == "BUNDLE" else option for option in options]
            subprocess.run([str(bind), str(template), str(copy), "--app", "app.dll", *options], check=True,
                           capture_output=True)
            seeds[name] = body(copy)
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (out_dir / name).write_bytes(data)
    print(f"wrote {len(seeds)} seeds to {out_dir}")


if __name__ == "__main__":
    main()
