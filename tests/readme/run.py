#!/usr/bin/env python3
"""Runs every shell block of README.md, in order, as written, in a scratch clone of the checkout,
so that a block that fails as a publisher types it fails the test run.

A block that cannot run here (it installs a package on the machine, or runs the whole test suite
that is running it) is marked in the README's source by an HTML comment on the line before it,
which a reader does not see:

    <!-- readme-test: skip (installs a package on the machine) -->

and the run names each block it left out, with that reason. Each block runs in its own bash with
-euo pipefail, from the clone's top directory, as root, inside a private mount namespace in which
/usr/local is an empty tmpfs: the blocks install into /usr/local as the README says, without
touching the machine's. The clone reuses the sysroots that the run has assembled under build/
(plain files, which configuring a tree would otherwise fetch again); it builds every tree the
blocks build itself.

Usage: tests/readme/run.py [--keep]   (--keep leaves the scratch clone behind; it is always left
behind when a block fails). Prints one line per block and then "N passed, M failed".
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
SKIP = re.compile(r"<!--\s*readme-test:\s*skip\s*\((.+?)\)\s*-->")


def blocks(text):
    """(line number, code, skip reason or None) for each ```sh block of text, in order."""
    found, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```sh":
            start = i + 1
            end = lines.index("```", start)
            marker = SKIP.search(lines[i - 1]) if i > 0 else None
            found.append((start, "\n".join(lines[start:end]) + "\n", marker[1] if marker else None))
            i = end
        i += 1
    return found


def scratch_clone(directory):
    """A clone of HEAD with the working tree's README, and the sysroots the run already has."""
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(SOURCE), str(directory)], check=True)
    shutil.copy2(SOURCE / "README.md", directory / "README.md")
    (directory / "build").mkdir()
    for sysroot in sorted((SOURCE / "build").glob("sysroot-*")):
        if sysroot.is_dir():
            subprocess.run(["cp", "-a", str(sysroot), str(directory / "build" / sysroot.name)], check=True)


def run_blocks(clone):
    """Runs the README's blocks in clone; inside the private mount namespace."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/usr/local"], check=True)
    for name in ("bin", "include", "lib", "share"):
        os.mkdir(f"/usr/local/{name}")
    passed = failed = 0
    for line, code, skip in blocks((clone / "README.md").read_text()):
        if skip is not None:
            print(f"README.md:{line}: left out: {skip}", flush=True)
            continue
        started = time.monotonic()
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", code], cwd=clone, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        seconds = time.monotonic() - started
        if done.returncode == 0:
            passed += 1
            print(f"README.md:{line}: PASS ({seconds:.0f} s)", flush=True)
        else:
            failed += 1
            print(f"README.md:{line}: FAIL, status {done.returncode} ({seconds:.0f} s):\n{code}"
                  f"--- its output, last 40 lines:\n" + "\n".join(done.stdout.splitlines()[-40:]), flush=True)
            break
    return passed, failed


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        passed, failed = run_blocks(Path(sys.argv[2]))
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0
    keep = "--keep" in sys.argv[1:]
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("readme: needs root and unshare, for the blocks' install into a private /usr/local", file=sys.stderr)
        return 77
    started = time.monotonic()
    scratch = Path(tempfile.mkdtemp(prefix="tarvin-readme-", dir=os.environ.get("TMPDIR", "/tmp")))
    os.chmod(scratch, 0o755)
    clone = scratch / "tarvin"
    scratch_clone(clone)
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__, "--inside",
                           str(clone)])
    print(f"readme: {time.monotonic() - started:.0f} s in all")
    if done.returncode == 0 and not keep:
        shutil.rmtree(scratch)
    else:
        print(f"readme: the scratch clone stays in {clone}")
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
