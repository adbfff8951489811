#!/usr/bin/env python3
"""Throughput of tarvin-bind on a large single-file bundle, against `openssl dgst -sha256`.

Binds a copy of the host release build's template with a bundle of random bytes (512 MiB by
default), verifies it and extracts the bundle again, and hashes the same bundle with openssl,
which reads each byte once and hashes it with the processor's SHA instructions: the most a tool
that hashes what it reads can do. Each command runs several times in turn, with the files in the
page cache (every output is removed before the run that writes it, outside the time), and the
figure is the ratio of openssl's median wall time to the command's, which is the ratio of their
throughputs on the bundle's bytes. verify reads and hashes every byte; bind and extract write
every byte as well, so their goals are lower.

Wall time moves with whatever else the machine does, so --check fails only when a ratio is far
below its goal (FAR_BELOW), never for a figure near it. Run through bench/run.sh --binder.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
# Goals: the command's throughput over openssl's on the same bytes.
GOALS = {"verify": 0.8, "bind": 0.5, "extract": 0.5}
# Below this, even on a busy machine, something reads or hashes a byte more than once.
FAR_BELOW = 0.3
CHUNK = 16 * 1024 * 1024


class BenchError(Exception):
    pass


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def build(root: Path, jobs: int) -> tuple[Path, Path]:
    """The release tree's template and tarvin-bind, configured on first use."""
    tree = root / "release"
    log = root / "bench-binder-build.log"
    with log.open("wb") as out:
        for command in ([] if (tree / "CMakeCache.txt").exists() else [["cmake", "--preset", "release", "-B", str(tree)]]) + \
                [["cmake", "--build", str(tree), "--target", "tarvin", "tarvin-bind", "--parallel", str(jobs)]]:
            say(" ".join(command))
            if subprocess.run(command, cwd=REPO, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                tail = log.read_text(errors="replace").splitlines()[-30:]
                raise BenchError(f"{' '.join(command)} failed; end of {log}:\n" + "\n".join(tail))
    return tree / "bin" / "tarvin", tree / "bin" / "tarvin-bind"


def make_bundle(path: Path, size: int) -> None:
    with path.open("wb") as out:
        left = size
        while left:
            n = min(CHUNK, left)
            out.write(os.urandom(n))
            left -= n


def timed(command: list[str], label: str) -> float:
    started = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise BenchError(f"{label}: {' '.join(command)} exited {done.returncode}: "
                         + done.stderr.decode(errors="replace").strip())
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description="Throughput of tarvin-bind against openssl dgst -sha256.")
    parser.add_argument("--check", action="store_true",
                        help=f"exit 1 when a ratio is below {FAR_BELOW} (far below its goal)")
    parser.add_argument("--size", type=int, default=512, metavar="MIB", help="the bundle's size (default: 512 MiB)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command (default: 5)")
    parser.add_argument("--build-root", type=Path, default=REPO / "build", metavar="DIR",
                        help="where the release tree is, and the scratch files go (default: build/)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2), help="parallel build jobs")
    parser.add_argument("--json", type=Path, metavar="FILE", help="also write the figures to FILE as JSON")
    options = parser.parse_args()
    if options.size < 1 or options.runs < 1:
        raise BenchError("--size and --runs must be at least 1")
    openssl = shutil.which("openssl")
    if openssl is None:
        raise BenchError("openssl not found (scripts/setup.sh openssl installs it)")

    root = options.build_root.resolve()
    root.mkdir(parents=True, exist_ok=True)
    template, bind = build(root, options.jobs)
    size = options.size * 1024 * 1024
    # Beside the build trees, on their file system: three files of the bundle's size at the most.
    scratch = Path(tempfile.mkdtemp(prefix="bench-binder-", dir=root))
    try:
        bundle, copy, extracted = scratch / "app.bundle", scratch / "app", scratch / "out.bundle"
        say(f"writing a {options.size} MiB bundle of random bytes to {scratch}")
        make_bundle(bundle, size)
        commands = {
            "openssl": [openssl, "dgst", "-sha256", str(bundle)],
            "bind": [str(bind), str(template), str(copy), "--app", "app.dll", "--bundle", str(bundle)],
            "verify": [str(bind), "verify", str(copy)],
            "extract": [str(bind), "extract", str(copy), str(extracted)],
        }
        # Once untimed: the bundle and the copy into the page cache, and a copy for verify and extract.
        for name in ("openssl", "bind", "verify"):
            timed(commands[name], name)
        times: dict[str, list[float]] = {name: [] for name in commands}
        say(f"running each command {options.runs} times")
        for _ in range(options.runs):
            for name, command in commands.items():
                if name == "bind":
                    copy.unlink()
                if name == "extract":
                    extracted.unlink(missing_ok=True)
                times[name].append(timed(command, name))
        if extracted.stat().st_size != size:
            raise BenchError(f"extract wrote {extracted.stat().st_size} bytes, not {size}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    medians = {name: statistics.median(values) for name, values in times.items()}
    ratios = {name: medians["openssl"] / medians[name] for name in GOALS}
    mb = size / 1e6
    print(f"Binder: a {options.size} MiB bundle, files cached, wall time, medians of {options.runs} runs; the ratio is")
    print("openssl's median time over the command's, i.e. their throughputs on the bundle's bytes")
    labels = {"openssl": "openssl dgst -sha256 BUNDLE", "bind": "tarvin-bind TEMPLATE COPY ... --bundle BUNDLE",
              "verify": "tarvin-bind verify COPY", "extract": "tarvin-bind extract COPY OUTPUT"}
    print(f"  {'command':<48}{'median':>9}{'MB/s':>8}{'ratio':>8}  goal")
    for name in ("openssl", "verify", "bind", "extract"):
        line = f"  {labels[name]:<48}{medians[name]:>7.3f} s{mb / medians[name]:>8.0f}"
        if name in GOALS:
            met = "met" if ratios[name] >= GOALS[name] else "NOT MET"
            line += f"{ratios[name]:>8.2f}  >= {GOALS[name]:.1f}: {met}"
        print(line)
    far = [name for name in GOALS if ratios[name] < FAR_BELOW]
    if options.json:
        options.json.write_text(json.dumps({
            "bundle_bytes": size, "runs": options.runs, "unit": "seconds of wall time",
            "times": times, "medians": medians,
            "ratios": {name: {"ratio": round(ratios[name], 3), "goal": GOALS[name], "met": ratios[name] >= GOALS[name]}
                       for name in GOALS},
            "far_below": FAR_BELOW, "far_below_goals": far,
        }, indent=2) + "\n")
    if options.check and far:
        print(f"bench: {', '.join(far)} below {FAR_BELOW} of openssl's throughput", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        print(f"bench: error: {error}", file=sys.stderr)
        sys.exit(2)
