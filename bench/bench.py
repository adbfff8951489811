#!/usr/bin/env python3
"""Start-up benchmark of the launcher against the floor (bench/floor.c).

Counts the instructions from exec to exit with valgrind's callgrind on the host release build;
then, for every target of cmake/targets.cmake, measures the stripped size of its template and a
self-contained launch of it against a floor built for the same target: in instructions
(callgrind) for the host's own target, in wall time under qemu for the others. Prints one table
with the goals next to the figures. Run through bench/run.sh.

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
GOAL_HOST_TEMPLATE = 1.10   # the host target's template / its floor, instructions of a self-contained launch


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


# --- the targets ------------------------------------------------------------------------------

@dataclass(frozen=True)
class Target:
    """A row of cmake/targets.cmake, as far as the benchmark needs it."""

    name: str
    triple: str
    emulator: str
    debian_arch: str
    libc: str
    preset: str

    @property
    def sysroot(self) -> Path:
        """What the template is built against and runs on under qemu: Debian 11's glibc or musl."""
        flavour = "musl" if self.libc == "musl" else "bullseye"
        return BUILD / f"sysroot-{flavour}-{self.debian_arch}"

    @property
    def bench_tree(self) -> Path:
        return BUILD / f"bench-{self.preset}"


def targets() -> list[Target]:
    rows = []
    for line in (REPO / "cmake" / "targets.cmake").read_text().splitlines():
        match = re.match(r'\s*"(linux-[^"]*)"', line)
        if match:
            name, triple, _arch, _interpreter, emulator, debian_arch, libc, _foreign, preset = match.group(1).split()
            rows.append(Target(name, triple, emulator, debian_arch, libc, preset))
    if not rows:
        raise BenchError("no targets in cmake/targets.cmake")
    return rows


def host_target_name() -> str:
    return {"x86_64": "linux-x64", "aarch64": "linux-arm64"}.get(os.uname().machine, "linux-arm")


def build_target(target: Target, jobs: str) -> dict[str, Path]:
    """The target's template, and its floor and do-nothing resolver built with its toolchain."""
    # The sysroot script returns at once when its tree is complete.
    say(f"checking the {target.libc} sysroot for {target.debian_arch}")
    run_logged(["bash", "scripts/make-old-sysroot.sh", "--arch", target.debian_arch, "--libc", target.libc],
               "build.log")
    if not (BUILD / target.preset / "CMakeCache.txt").exists():
        say(f"configuring the {target.preset} tree")
        run_logged(["cmake", "--preset", target.preset], "build.log")
    say(f"building build/{target.preset}/bin/tarvin")
    run_logged(["cmake", "--build", "--preset", target.preset, "--target", "tarvin", "--parallel", jobs], "build.log")
    say(f"building the {target.name} floor and resolver ({target.bench_tree.relative_to(REPO)})")
    run_logged(["cmake", "-S", "bench", "-B", str(target.bench_tree), "-DCMAKE_BUILD_TYPE=Release",
                f"-DCMAKE_TOOLCHAIN_FILE={REPO / 'cmake' / f'toolchain-{target.libc}.cmake'}",
                f"-DTARVIN_TARGET={target.name}"], "build.log")
    run_logged(["cmake", "--build", str(target.bench_tree), "--parallel", jobs], "build.log")
    return {
        "launcher": BUILD / target.preset / "bin" / "tarvin",
        "floor": target.bench_tree / "floor",
        "resolver": target.bench_tree / RESOLVER,
    }


# --- building -------------------------------------------------------------------------------

def build_all() -> dict[str, Path]:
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

def qemu_medians(target: Target, launcher: Path, floor: Path, rounds: int) -> tuple[float, float]:
    qemu = tool(target.emulator)

    def once(program: Path) -> float:
        start = time.perf_counter()
        result = subprocess.run([qemu, "-L", str(target.sysroot), str(program)], env={}, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise BenchError(f"{program} under {target.emulator} exited {result.returncode}: {result.stderr.decode()}")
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


@dataclass
class TemplateFigures:
    target: Target
    size: int
    floor_size: int
    counts: tuple[Count, Count] | None = None  # launcher, floor: the host's own target
    wall: tuple[float, float] | None = None    # launcher, floor medians in seconds: the others

    @property
    def size_met(self) -> bool:
        return self.size <= GOAL_TEMPLATE_SIZE

    @property
    def ratio(self) -> float:
        if self.counts:
            return self.counts[0].instructions / self.counts[1].instructions
        return self.wall[0] / self.wall[1]

    @property
    def start_met(self) -> bool:
        return self.counts is None or self.ratio <= GOAL_HOST_TEMPLATE


def stripped_size(target: Target, program: Path) -> int:
    stripped = SCRATCH / f"{target.name}-{program.name}.stripped"
    subprocess.run([tool(f"{target.triple}-strip"), "-o", str(stripped), str(program)], check=True)
    return stripped.stat().st_size


def measure_template(target: Target, paths: dict[str, Path], bind_tool: Path, rounds: int) -> TemplateFigures:
    built = build_target(target, str(os.cpu_count() or 2))
    figures = TemplateFigures(target, stripped_size(target, built["launcher"]), stripped_size(target, built["floor"]))
    directory = SCRATCH / f"{target.name}-self-contained"
    lay_out_self_contained(directory, {**built, "bind": bind_tool}, "launcher", "floor", "resolver")
    if target.name == host_target_name():
        say(f"counting the instructions of the {target.name} template with callgrind")
        floor = callgrind(f"{target.name}-floor-self-contained", directory / "floor", {})
        launcher = callgrind(f"{target.name}-launcher-self-contained", directory / "app", {})
        figures.counts = (launcher, floor)
    else:
        say(f"timing {rounds} launches of each of {target.name} under {target.emulator}")
        figures.wall = qemu_medians(target, directory / "app", directory / "floor", rounds)
    return figures


def print_templates(figures: list[TemplateFigures], rounds: int) -> None:
    width = max(len(f.target.name) for f in figures) + 2
    print("Templates (Release, stripped), each against the floor built for the same target")
    print(f"  {'target':<{width}}{'template':>22}{'floor':>10}   size goal <= 64 KiB")
    for f in figures:
        print(f"  {f.target.name:<{width}}{f.size:>12,} bytes{f.size / 1024:>5.1f} KiB{f.floor_size:>10,}   "
              f"{verdict(f.size_met)}")
    print()
    print("Self-contained launch of each template, launcher against floor")
    for f in figures:
        if f.counts:
            launcher, floor = f.counts
            print(f"  {f.target.name:<{width}}instructions (callgrind)  {launcher.instructions:>10,} vs {floor.instructions:>10,}"
                  f"  ratio {f.ratio:.3f}  (goal <= {GOAL_HOST_TEMPLATE:.2f}: {verdict(f.start_met)})")
        else:
            launcher, floor = f.wall
            print(f"  {f.target.name:<{width}}{f.target.emulator} wall time, median of {rounds} interleaved runs  "
                  f"{launcher * 1000:.2f} ms vs {floor * 1000:.2f} ms  ratio {f.ratio:.3f}")


def main() -> int:
    parser = argparse.ArgumentParser(description="Start-up benchmark of the launcher against the floor.")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    parser.add_argument("--rounds", type=int, default=50, help="qemu runs of each program (default 50)")
    parser.add_argument("--target", action="append", metavar="NAME",
                        help="measure this target's template (repeatable; default: every target)")
    parser.add_argument("--no-templates", action="store_true",
                        help="measure the host release build only, no template")
    parser.add_argument("--explain", action="store_true",
                        help="show where the instructions go even when every goal is met")
    options = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)  # the table and the progress lines, in order
    started = time.monotonic()

    chosen = [] if options.no_templates else targets()
    if options.target:
        unknown = sorted(set(options.target) - {t.name for t in chosen})
        if unknown:
            raise BenchError(f"unknown target {', '.join(unknown)}; the targets are "
                             + ", ".join(t.name for t in targets()))
        chosen = [t for t in chosen if t.name in options.target]

    shutil.rmtree(SCRATCH, ignore_errors=True)
    SCRATCH.mkdir(parents=True)
    paths = build_all()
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

    templates = [measure_template(target, paths, paths["bind"], options.rounds) for target in chosen]

    # The table.
    floor_count = floor_a.instructions
    ratio_a = launcher_a.instructions / floor_count
    goal_a = ratio_a <= GOAL_SELF_CONTAINED
    flatness = per_dir[100000] / per_dir[1000]
    goal_scan = flatness <= GOAL_SCAN_FLATNESS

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
    if templates:
        print_templates(templates, options.rounds)
    else:
        print("Templates: skipped (--no-templates)")
    print()
    imports_launcher = imported_symbols(paths["launcher"])
    imports_floor = imported_symbols(paths["floor"])
    print(f"Imported functions, bound at load time (-z now): launcher {len(imports_launcher)}, "
          f"floor {len(imports_floor)}")

    if not goal_a or options.explain:
        print_split(launcher_a.profile, floor_a.profile)
        print_combination("Largest differences per function, self-contained launch (launcher - floor, self cost):",
                          [(launcher_a.profile, 1), (floor_a.profile, -1)])
    for figures in templates:
        if figures.counts and (not figures.start_met or options.explain):
            launcher, floor = figures.counts
            print_split(launcher.profile, floor.profile)
            print_combination(f"Largest differences per function, {figures.target.name} template "
                              "(launcher - floor, self cost):", [(launcher.profile, 1), (floor.profile, -1)])
    if not goal_scan or options.explain:
        base = by_fill[0].profile
        print_combination("Where a directory's instructions go at 100,000 (self cost over the 2-dir launch / N):",
                          [(by_fill[100000].profile, 1 / 100000), (base, -1 / 100000)], rows=10)
        print_combination("Largest changes per function and directory (per-dir cost at 100,000 - at 1,000):",
                          [(by_fill[100000].profile, 1 / 100000), (by_fill[1000].profile, -1 / 1000),
                           (base, 1 / 1000 - 1 / 100000)])

    print(f"\nCallgrind files: {SCRATCH.relative_to(REPO)}/*.callgrind "
          f"(callgrind_annotate FILE); took {time.monotonic() - started:.0f} s")
    missed = not (goal_a and goal_scan and all(f.size_met and f.start_met for f in templates))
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
