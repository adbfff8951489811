#!/usr/bin/env python3
"""Start-up benchmark of the launcher against the floor (bench/floor.c).

Counts the instructions from exec to exit with valgrind's callgrind on the host release build,
measures the stripped size of each armhf template (glibc and musl) and the wall time of a launch
under qemu-arm on its own userland, and prints one table with the goals next to the figures. Run
through bench/run.sh.

The instruction counts are exact and repeatable: every program runs under `env -i` with only
the variables the launch needs, from the same directories, so two runs of the same build give
the same numbers, give or take a few instructions when the process id gains or loses a digit
(resolving /proc/self/exe walks the /proc/self link, whose target is the id). That touches the
launcher and the floor alike. The wall time is a ratio of medians of interleaved runs, which cancels most
of the drift of a busy machine, but it stays a rough figure.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = REPO / "build"
DATA = BUILD / "bench-data"        # the version directories, made once and reused
SCRATCH = BUILD / "bench-scratch"  # this run's copies, logs and callgrind files; kept for looking at afterwards


@dataclass(frozen=True)
class ArmTemplate:
    """One armhf template: its preset, the sysroot it is built against and runs on, and the
    toolchain file its floor is built with."""

    preset: str
    libc: str
    sysroot: Path
    sysroot_options: tuple[str, ...]
    toolchain: str

    @property
    def bench_tree(self) -> str:
        return f"build/bench-{self.preset}"


ARM_TEMPLATES = (
    ArmTemplate("armhf", "glibc", BUILD / "sysroot-bullseye-armhf", (), "armhf-old-glibc.cmake"),
    ArmTemplate("musl-armhf", "musl", BUILD / "sysroot-musl-armhf", ("--libc", "musl"), "toolchain-musl.cmake"),
)

APP_NAME = "app.dll"
RESOLVER = "libmerrow.so"
# The two versions of the framework-dependent case; the resolver sits in both.
VERSIONS = ("5.0.17", "6.0.16")
# Extra version directories beside them: 0 is the baseline, 9,998 makes 10,000 in all.
FILLS = (0, 10, 1000, 9998, 100000)
SCAN_SIZES = (10, 1000, 100000)
# Bump when the layout of the data changes, so old trees get made anew.
DATA_RECIPE = "1"

GOAL_SELF_CONTAINED = 1.15  # launcher / floor, instructions of a self-contained launch
GOAL_SCAN_FLATNESS = 1.20   # cost per directory at 100,000 / at 1,000
GOAL_TEMPLATE_SIZE = 64 * 1024


class BenchError(Exception):
    pass


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def run_logged(command: list[str], log_name: str, cwd: Path = REPO) -> None:
    """Runs a build step with its output in a log file; on failure shows the end of the log."""
    log = SCRATCH / log_name
    with log.open("ab") as out:
        out.write(("$ " + " ".join(command) + "\n").encode())
        out.flush()
        result = subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        tail = log.read_text(errors="replace").splitlines()[-30:]
        raise BenchError(f"{' '.join(command)} failed (exit {result.returncode}); end of {log}:\n" + "\n".join(tail))


def tool(name: str) -> str:
    path = shutil.which(name)
    if path is None:
        raise BenchError(f"{name} not found (scripts/setup.sh valgrind installs what the benchmark needs)")
    return path


# --- building -------------------------------------------------------------------------------

def build_all(with_armhf: bool) -> dict[str, Path]:
    jobs = str(os.cpu_count() or 2)
    if not (BUILD / "release" / "CMakeCache.txt").exists():
        say("configuring the release tree")
        run_logged(["cmake", "--preset", "release"], "build.log")
    say("building build/release/bin/tarvin")
    run_logged(["cmake", "--build", "--preset", "release", "--target", "tarvin", "--parallel", jobs], "build.log")

    bind = BUILD / "native" / "bin" / "tarvin-bind"
    if not bind.exists():
        if not (BUILD / "native" / "CMakeCache.txt").exists():
            say("configuring the native tree (for tarvin-bind)")
            run_logged(["cmake", "--preset", "native"], "build.log")
        say("building build/native/bin/tarvin-bind")
        run_logged(["cmake", "--build", "--preset", "native", "--target", "tarvin-bind", "--parallel", jobs],
                   "build.log")

    say("building the floor and the resolver (build/bench)")
    run_logged(["cmake", "-S", "bench", "-B", "build/bench", "-DCMAKE_BUILD_TYPE=Release"], "build.log")
    run_logged(["cmake", "--build", "build/bench", "--parallel", jobs], "build.log")
    paths = {
        "launcher": BUILD / "release" / "bin" / "tarvin",
        "bind": bind,
        "floor": BUILD / "bench" / "floor",
        "resolver": BUILD / "bench" / RESOLVER,
    }
    if not with_armhf:
        return paths

    for arm in ARM_TEMPLATES:
        # The sysroot script returns at once when its tree is complete.
        say(f"checking the {arm.libc} sysroot")
        run_logged(["bash", "scripts/make-old-sysroot.sh", *arm.sysroot_options], "build.log")
        if not (BUILD / arm.preset / "CMakeCache.txt").exists():
            say(f"configuring the {arm.preset} tree")
            run_logged(["cmake", "--preset", arm.preset], "build.log")
        say(f"building build/{arm.preset}/bin/tarvin")
        run_logged(["cmake", "--build", "--preset", arm.preset, "--target", "tarvin", "--parallel", jobs],
                   "build.log")
        say(f"building the {arm.preset} floor and resolver ({arm.bench_tree})")
        run_logged(["cmake", "-S", "bench", "-B", arm.bench_tree, "-DCMAKE_BUILD_TYPE=Release",
                    f"-DCMAKE_TOOLCHAIN_FILE={REPO / 'cmake' / arm.toolchain}"], "build.log")
        run_logged(["cmake", "--build", arm.bench_tree, "--parallel", jobs], "build.log")
        paths.update({
            f"{arm.preset}_launcher": BUILD / arm.preset / "bin" / "tarvin",
            f"{arm.preset}_floor": REPO / arm.bench_tree / "floor",
            f"{arm.preset}_resolver": REPO / arm.bench_tree / RESOLVER,
        })
    return paths


# --- the data -------------------------------------------------------------------------------

def filler_names(count: int) -> list[str]:
    # All of one length whatever the count, and all older than the two real versions, so the
    # work per directory is the same in every tree and the newest stays 6.0.16.
    return [f"4.{1000 + i // 1000}.{1000 + i % 1000}" for i in range(count)]


def runtime_root(fill: int) -> Path:
    # Fixed-width names: the path lengths, and so the string work, are the same for every tree.
    return DATA / f"root-{fill:06d}"


def make_roots(resolver: Path) -> None:
    """Makes each runtime root once (the big ones take a while) and refreshes the resolvers."""
    DATA.mkdir(parents=True, exist_ok=True)
    for fill in FILLS:
        root = runtime_root(fill)
        stamp = root / ".complete"
        if not (stamp.exists() and stamp.read_text() == DATA_RECIPE):
            say(f"making {root.relative_to(REPO)} ({fill + len(VERSIONS)} version directories)")
            partial = root.with_name(root.name + ".partial")
            shutil.rmtree(partial, ignore_errors=True)
            shutil.rmtree(root, ignore_errors=True)
            fxr = partial / "host" / "fxr"
            fxr.mkdir(parents=True)
            for name in (*VERSIONS, *filler_names(fill)):
                (fxr / name).mkdir()
            (partial / ".complete").write_text(DATA_RECIPE)
            partial.rename(root)
        for version in VERSIONS:
            shutil.copy2(resolver, root / "host" / "fxr" / version / RESOLVER)


def bind(tool_path: Path, template: Path, output: Path) -> None:
    output.unlink(missing_ok=True)
    run_logged([str(tool_path), str(template), str(output), "--app", APP_NAME], "bind.log")


def lay_out_self_contained(directory: Path, paths: dict[str, Path], launcher: str, floor: str,
                           resolver: str) -> None:
    directory.mkdir(parents=True)
    (directory / APP_NAME).write_bytes(b"")
    shutil.copy2(paths[resolver], directory / RESOLVER)
    shutil.copy2(paths[floor], directory / "floor")
    bind(paths["bind"], paths[launcher], directory / "app")


def lay_out_framework_dependent(directory: Path, paths: dict[str, Path]) -> None:
    directory.mkdir(parents=True)
    (directory / APP_NAME).write_bytes(b"")
    bind(paths["bind"], paths["launcher"], directory / "app")


# --- instruction counts -----------------------------------------------------------------------

@dataclass
class Count:
    instructions: int
    profile: Path


def callgrind(label: str, program: Path, env: dict[str, str]) -> Count:
    profile = SCRATCH / f"{label}.callgrind"
    command = ["env", "-i", *[f"{key}={value}" for key, value in env.items()], tool("valgrind"),
               "--tool=callgrind", "-q", f"--callgrind-out-file={profile}", str(program)]
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BenchError(f"{label}: {program} exited {result.returncode}, not 0: the launch did not reach "
                         f"the resolver\n{result.stderr}")
    totals = None
    for line in profile.read_text().splitlines():
        match = re.match(r"(?:totals|summary):\s+(\d+)", line)
        if match:
            totals = int(match.group(1))
    if totals is None:
        raise BenchError(f"{profile}: no totals line")
    return Count(totals, profile)


def self_costs(profile: Path, inclusive: bool = False) -> dict[str, int]:
    """Instructions per function name (all files and objects of one name added up)."""
    output = subprocess.run(
        [tool("callgrind_annotate"), f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100",
         str(profile)], capture_output=True, text=True, check=True).stdout
    costs: dict[str, int] = {}
    for line in output.splitlines():
        match = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*)$", line)
        if not match or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r"\s+\[[^\]]*\]$", "", match.group(2))
        name = name.split(":", 1)[1] if ":" in name else name  # drop the source file
        if inclusive and name in costs:
            continue  # inclusive figures of one function in several files would count twice
        costs[name] = costs.get(name, 0) + int(match.group(1).replace(",", ""))
    return costs


def short(name: str, width: int = 70) -> str:
    name = name.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                        "std::string")
    return name if len(name) <= width else name[: width - 3] + "..."


def print_combination(title: str, terms: list[tuple[Path, float]], rows: int = 12) -> None:
    """The functions with the largest weighted sum of self costs over the profiles given."""
    combined: dict[str, float] = {}
    for profile, weight in terms:
        for name, value in self_costs(profile).items():
            combined[name] = combined.get(name, 0.0) + weight * value
    print(f"\n{title}")
    for name, value in sorted(combined.items(), key=lambda item: -abs(item[1]))[:rows]:
        print(f"  {value:>+12,.1f}  {short(name)}")


def print_split(more: Path, less: Path) -> None:
    """Where the launcher's extra instructions are spent: before main (the loader) or inside it."""
    a, b = self_costs(more, inclusive=True), self_costs(less, inclusive=True)
    print("\nSplit of the difference (inclusive counts, launcher - floor):")
    for name, meaning in (("_dl_start", "loader start-up, before main"),
                          ("_dl_relocate_object", "relocation and symbol binding (the dlopen's is alike in both)"),
                          ("main", "main, the launch itself")):
        if name in a and name in b:
            print(f"  {a[name] - b[name]:>+10,}  {meaning}  ({a[name]:,} vs {b[name]:,})")


def imported_symbols(program: Path) -> list[str]:
    output = subprocess.run(["nm", "-D", "--undefined-only", str(program)], capture_output=True, text=True).stdout
    return [line.split()[-1] for line in output.splitlines() if line.split() and line.split()[0] == "U"]


# --- wall time under qemu ---------------------------------------------------------------------

def qemu_medians(launcher: Path, floor: Path, sysroot: Path, rounds: int) -> tuple[float, float]:
    qemu = tool("qemu-arm")

    def once(program: Path) -> float:
        start = time.perf_counter()
        result = subprocess.run([qemu, "-L", str(sysroot), str(program)], env={}, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise BenchError(f"{program} under qemu-arm exited {result.returncode}: {result.stderr.decode()}")
        return elapsed

    for _ in range(3):  # warm the page cache and qemu's own start-up
        once(launcher)
        once(floor)
    launcher_times, floor_times = [], []
    for i in range(rounds):
        # Alternate which one goes first, so a slow spell hurts both alike.
        order = (launcher, floor) if i % 2 == 0 else (floor, launcher)
        for program in order:
            (launcher_times if program == launcher else floor_times).append(once(program))
    return statistics.median(launcher_times), statistics.median(floor_times)


# --- the report -------------------------------------------------------------------------------

def verdict(met: bool) -> str:
    return "met" if met else "NOT MET"


def main() -> int:
    parser = argparse.ArgumentParser(description="Start-up benchmark of the launcher against the floor.")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    parser.add_argument("--rounds", type=int, default=50, help="qemu-arm runs of each program (default 50)")
    parser.add_argument("--no-armhf", action="store_true", help="skip the template sizes and the qemu-arm timings")
    parser.add_argument("--explain", action="store_true",
                        help="show where the instructions go even when every goal is met")
    options = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # the table and the progress lines, in order
    started = time.monotonic()

    shutil.rmtree(SCRATCH, ignore_errors=True)
    SCRATCH.mkdir(parents=True)
    with_armhf = not options.no_armhf
    paths = build_all(with_armhf)
    make_roots(paths["resolver"])

    self_contained = SCRATCH / "self-contained"
    lay_out_self_contained(self_contained, paths, "launcher", "floor", "resolver")
    framework_dependent = SCRATCH / "framework-dependent"
    lay_out_framework_dependent(framework_dependent, paths)

    say("counting instructions with callgrind")
    floor_a = callgrind("floor-self-contained", self_contained / "floor", {})
    launcher_a = callgrind("launcher-self-contained", self_contained / "app", {})
    repeat = callgrind("launcher-self-contained-again", self_contained / "app", {})
    # A few instructions come and go with the number of digits of the process id.
    if abs(repeat.instructions - launcher_a.instructions) > 50:
        say(f"warning: two identical runs counted {launcher_a.instructions:,} and {repeat.instructions:,}")
    by_fill: dict[int, Count] = {}
    for fill in FILLS:
        by_fill[fill] = callgrind(f"launcher-fd-{fill + len(VERSIONS)}-dirs", framework_dependent / "app",
                                  {"VELMAR_ROOT": str(runtime_root(fill))})
    launcher_b, launcher_c = by_fill[0], by_fill[9998]
    per_dir = {n: (by_fill[n].instructions - by_fill[0].instructions) / n for n in SCAN_SIZES}

    # Per armhf template: (stripped size, stripped floor size, (launcher median, floor median)).
    arm_figures: dict[str, tuple[int, int, tuple[float, float]]] = {}
    for arm in ARM_TEMPLATES if with_armhf else ():
        sizes = []
        for role in ("launcher", "floor"):
            stripped = SCRATCH / f"{arm.preset}-{role}.stripped"
            subprocess.run([tool("arm-linux-gnueabihf-strip"), "-o", str(stripped), str(paths[f"{arm.preset}_{role}"])],
                           check=True)
            sizes.append(stripped.stat().st_size)
        arm_dir = SCRATCH / f"{arm.preset}-self-contained"
        lay_out_self_contained(arm_dir, paths, f"{arm.preset}_launcher", f"{arm.preset}_floor",
                               f"{arm.preset}_resolver")
        say(f"timing {options.rounds} launches of each under qemu-arm on the {arm.libc} userland")
        arm_figures[arm.preset] = (*sizes, qemu_medians(arm_dir / "app", arm_dir / "floor", arm.sysroot,
                                                        options.rounds))

    # The table.
    floor_count = floor_a.instructions
    ratio_a = launcher_a.instructions / floor_count
    goal_a = ratio_a <= GOAL_SELF_CONTAINED
    flatness = per_dir[100000] / per_dir[1000]
    goal_scan = flatness <= GOAL_SCAN_FLATNESS
    goal_size = bool(arm_figures) and all(size <= GOAL_TEMPLATE_SIZE for size, _, _ in arm_figures.values())

    print()
    print("Instructions from exec to exit (callgrind, host release build; the floor has no search,")
    print("so it runs its self-contained launch in every row)")
    print(f"  {'launch':<44}{'launcher':>12}{'floor':>12}{'ratio':>8}  goal")
    print(f"  {'(a) self-contained':<44}{launcher_a.instructions:>12,}{floor_count:>12,}{ratio_a:>8.3f}  "
          f"<= {GOAL_SELF_CONTAINED:.2f}: {verdict(goal_a)}")
    print(f"  {'(b) framework-dependent, 2 version dirs':<44}{launcher_b.instructions:>12,}{floor_count:>12,}"
          f"{launcher_b.instructions / floor_count:>8.3f}")
    print(f"  {'(c) framework-dependent, 10,000 version dirs':<44}{launcher_c.instructions:>12,}{floor_count:>12,}"
          f"{launcher_c.instructions / floor_count:>8.3f}")
    print(f"  {'(c) - (b), the launcher':<44}{launcher_c.instructions - launcher_b.instructions:>+12,}"
          f"  = {(launcher_c.instructions - launcher_b.instructions) / 9998:,.1f} per extra dir")
    print()
    print("Version scan: (launch with 2 + N dirs - launch with 2) / N")
    for n in SCAN_SIZES:
        line = f"  N = {n:>7,}: {per_dir[n]:>9,.1f} instructions per directory"
        if n == 100000:
            line += f"   ({flatness:.3f} x the cost at 1,000; goal <= {GOAL_SCAN_FLATNESS:.2f}: {verdict(goal_scan)})"
        print(line)
    print()
    for arm in ARM_TEMPLATES if with_armhf else ():
        stripped_size, arm_floor_size, (launcher_median, floor_median) = arm_figures[arm.preset]
        print(f"armhf {arm.libc} template (build/{arm.preset}/bin/tarvin, Release, stripped)")
        print(f"  {stripped_size:,} bytes = {stripped_size / 1024:.1f} KiB   "
              f"(goal <= 64 KiB: {verdict(stripped_size <= GOAL_TEMPLATE_SIZE)}; "
              f"the stripped floor: {arm_floor_size:,} bytes)")
        print(f"  wall time of a self-contained launch under qemu-arm on its {arm.libc} userland, "
              f"{options.rounds} interleaved runs each:")
        print(f"  launcher median {launcher_median * 1000:.2f} ms, floor median {floor_median * 1000:.2f} ms, "
              f"ratio {launcher_median / floor_median:.3f}")
        print()
    if not with_armhf:
        print("armhf template sizes and qemu-arm timings: skipped (--no-armhf)")
    print()
    imports_launcher = imported_symbols(paths["launcher"])
    imports_floor = imported_symbols(paths["floor"])
    print(f"Imported functions, bound at load time (-z now): launcher {len(imports_launcher)}, "
          f"floor {len(imports_floor)}")

    if not goal_a or options.explain:
        print_split(launcher_a.profile, floor_a.profile)
        print_combination("Largest differences per function, self-contained launch (launcher - floor, self cost):",
                          [(launcher_a.profile, 1), (floor_a.profile, -1)])
    if not goal_scan or options.explain:
        base = by_fill[0].profile
        print_combination("Where a directory's instructions go at 100,000 (self cost over the 2-dir launch / N):",
                          [(by_fill[100000].profile, 1 / 100000), (base, -1 / 100000)], rows=10)
        print_combination("Largest changes per function and directory (per-dir cost at 100,000 - at 1,000):",
                          [(by_fill[100000].profile, 1 / 100000), (by_fill[1000].profile, -1 / 1000),
                           (base, 1 / 1000 - 1 / 100000)])

    print(f"\nCallgrind files: {SCRATCH.relative_to(REPO)}/*.callgrind "
          f"(callgrind_annotate FILE); took {time.monotonic() - started:.0f} s")
    missed = not (goal_a and goal_scan and (goal_size or not with_armhf))
    if options.check and missed:
        print("bench: a goal is not met", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        print(f"bench: error: {error}", file=sys.stderr)
        sys.exit(2)
