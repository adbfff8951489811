#!/usr/bin/env python3
"""Start-up benchmark of the launcher against the floor (bench/floor.c).

Counts the instructions from exec to exit with valgrind's callgrind on the host release build: a
self-contained launch, framework-dependent ones with 2 to 100,002 version directories, and from
those the version scan's cost per directory. Then, for every target of cmake/targets.cmake, takes
the size of its stripped template and counts a self-contained and a framework-dependent launch (2
version directories) of it, each against the floor built for the same target with the same
flags. The floor knows only the self-contained launch, so both launches are set against that one
count; the framework-dependent launch is also set against the self-contained one of the same
template, which is what the search costs, and a third launch with 1,002 version directories gives
each template's version scan per directory. The host's own target (linux-x64 on x86-64) is counted with callgrind on the host's
userland; every other target under qemu-user, on the userland its template is built against
(Debian 11's glibc, or musl), with the counting plugin bench/insn-count.c. The host's target is
counted with the plugin too, on its Debian 11 userland and on the host's, so that the two ways of
counting can be compared. Prints the tables with each goal next to its figure; --json writes the
same figures for programs. Run through bench/run.sh.

Where a template misses its goal, or --explain asks, the launcher's instructions beyond the
floor's, the search's beyond the self-contained launch's and a scanned directory's are shown by
function: callgrind's profiles for the host's target, and for the others the
plugin's list of translated blocks, each named through the symbol tables of the file it ran from
(the template's own, the C library's, the resolver's) at its offset in that file.

The counts are exact and repeatable. Every program runs under `env -i` with only the variables
the launch needs, from the same directories, and, where the machine allows it, as the first
process of a PID namespace of its own: resolving /proc/self/exe walks the /proc/self link, whose
target is the process id, so the id's number of digits would otherwise move a count by a few
instructions. Before the first launch under an emulator the plugin counts bench/loop.S, whose
count is known, and every launcher is counted twice: a count that differs fails the run.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
# Shared by every build root: the toolchain files take the sysroots from the checkout's build/.
SYSROOTS = REPO / "build"
# A launch resolves its own directory and the runtime root, and the string work grows with their
# paths: 5,000 instructions between a short path and one in a build tree, in launcher and floor
# alike. So what runs is laid out where every checkout and build root has paths of one length:
# a fresh directory of mkdtemp's fixed-width name, and the version directories in one named after
# the build root's hash.
LAUNCH_AREA_PARENT = Path("/tmp")

APP_NAME = "app.dll"
RESOLVER = "libmerrow.so"
PLUGIN = "libinsn-count.so"
# The two versions of the framework-dependent case; the resolver sits in both.
VERSIONS = ("5.0.17", "6.0.16")
# Extra version directories beside them: 0 is the baseline, 9,998 makes 10,000 in all.
FILLS = (0, 10, 1000, 9998, 100000)
SCAN_SIZES = (10, 1000, 100000)
# Bump when the layout of the data changes, so old trees get made anew.
DATA_RECIPE = "1"
# bench/loop.S runs 1 + 2 * LOOPS + 3 instructions on every architecture.
CALIBRATION_LOOPS = 28672

GOAL_SELF_CONTAINED = 1.15  # host release build / its floor, instructions of a self-contained launch
GOAL_SCAN_FLATNESS = 1.20   # cost per directory at 100,000 / at 1,000
GOAL_TEMPLATE_SIZE = 40 * 1024  # bytes of each stripped template
GOAL_TEMPLATE_RATIO = 1.10  # each template / its target's floor, instructions of a self-contained launch
GOAL_FRAMEWORK_DEPENDENT = 1.10  # each template's framework-dependent launch (2 version dirs) / its self-contained one
# The version scan of each template, counted as (launch with 1,002 dirs - launch with 2) / 1,000.
SCAN_FILL = 1000


class BenchError(Exception):
    pass


def say(text: str) -> None:
    print(f"bench: {text}", file=sys.stderr, flush=True)


def tool(name: str) -> str:
    path = shutil.which(name)
    if path is None:
        raise BenchError(f"{name} not found (scripts/setup.sh valgrind installs what the benchmark needs)")
    return path


def pid_namespace() -> tuple[str, ...]:
    """The command prefix that runs a program as process 1 of a fresh PID namespace, or ()."""
    # Root may make the namespace directly; anyone else needs a user namespace around it.
    for prefix in (("unshare", "--pid", "--fork", "--mount-proc"),
                   ("unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc")):
        if shutil.which(prefix[0]) is None:
            break
        probe = subprocess.run([*prefix, "readlink", "/proc/self"], capture_output=True, text=True)
        if probe.returncode == 0 and probe.stdout.strip() == "1":
            return prefix
    return ()


@dataclass(frozen=True)
class Bench:
    """Where this run builds and measures, and how it runs what it counts."""

    root: Path       # the build root: release tree, template trees, bench trees, scratch
    jobs: str
    isolate: tuple[str, ...]
    area: Path       # the copies that run, and their runtime roots
    data: Path       # the version directories, made once and reused

    @property
    def scratch(self) -> Path:
        return self.root / "bench-scratch"  # this run's logs, profiles and counts, kept for looking at

    def relative(self, path: Path) -> str:
        return str(path.relative_to(REPO)) if path.is_relative_to(REPO) else str(path)

    def run_logged(self, command: list[str], log_name: str = "build.log") -> None:
        """Runs a build step with its output in a log file; on failure shows the end of the log."""
        log = self.scratch / log_name
        with log.open("ab") as out:
            out.write(("$ " + " ".join(command) + "\n").encode())
            out.flush()
            result = subprocess.run(command, cwd=REPO, stdout=out, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            tail = log.read_text(errors="replace").splitlines()[-30:]
            raise BenchError(f"{' '.join(command)} failed (exit {result.returncode}); end of {log}:\n"
                             + "\n".join(tail))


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
    flags: str  # the row's compiler options, comma-separated

    @property
    def userland(self) -> str:
        """musl, or the release of the glibc sysroot ("bullseye"), as its stamp names it."""
        if self.libc == "musl":
            return "musl"
        stamp = self.sysroot / ".tarvin-sysroot"
        found = re.search(r"^suites ([a-z]+)", stamp.read_text(), re.M) if stamp.is_file() else None
        return found.group(1) if found else "glibc"

    @property
    def sysroot(self) -> Path:
        """What the template is built against and runs on under qemu: the oldest glibc or musl that
        Debian serves for the architecture."""
        return SYSROOTS / f"sysroot-{self.libc}-{self.debian_arch}"


def targets() -> list[Target]:
    rows = []
    for line in (REPO / "cmake" / "targets.cmake").read_text().splitlines():
        match = re.match(r'\s*"(linux-[^"]*)"', line)
        if match:
            name, triple, _arch, _interpreter, emulator, debian_arch, libc, _foreign, _page, _layout, preset, _lacks, flags = \
                match.group(1).split()
            rows.append(Target(name, triple, emulator, debian_arch, libc, preset, flags))
    if not rows:
        raise BenchError("no targets in cmake/targets.cmake")
    return rows


def host_target_name() -> str:
    return {"x86_64": "linux-x64", "aarch64": "linux-arm64"}.get(os.uname().machine, "linux-arm")


# --- building -------------------------------------------------------------------------------

def configure_preset(bench: Bench, preset: str, tree: Path) -> None:
    if not (tree / "CMakeCache.txt").exists():
        say(f"configuring {bench.relative(tree)} (preset {preset})")
        bench.run_logged(["cmake", "--preset", preset, "-B", str(tree)])


def build_bench_tree(bench: Bench, tree: Path, target: Target | None) -> None:
    command = ["cmake", "-S", "bench", "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release"]
    if target:
        command += [f"-DCMAKE_TOOLCHAIN_FILE={REPO / 'cmake' / f'toolchain-{target.libc}.cmake'}",
                    f"-DTARVIN_TARGET={target.name}"]
    bench.run_logged(command)
    bench.run_logged(["cmake", "--build", str(tree), "--parallel", bench.jobs])


def build_host(bench: Bench) -> dict[str, Path]:
    """The host release build with its tarvin-bind, and the host floor, resolver and plugin."""
    tree = bench.root / "release"
    configure_preset(bench, "release", tree)
    say(f"building {bench.relative(tree)}/bin/tarvin and tarvin-bind")
    bench.run_logged(["cmake", "--build", str(tree), "--target", "tarvin", "tarvin-bind", "--parallel", bench.jobs])
    bench_tree = bench.root / "bench"
    say(f"building the floor, the resolver and the counting plugin ({bench.relative(bench_tree)})")
    build_bench_tree(bench, bench_tree, None)
    return {
        "launcher": tree / "bin" / "tarvin",
        "bind": tree / "bin" / "tarvin-bind",
        "floor": bench_tree / "floor",
        "resolver": bench_tree / RESOLVER,
        "plugin": bench_tree / PLUGIN,
    }


def build_target(bench: Bench, target: Target) -> dict[str, Path]:
    """The target's stripped template, and its floor and do-nothing resolver built with its toolchain."""
    # The sysroot script returns at once when its tree is complete, and locks it while it works.
    say(f"checking the {target.libc} sysroot for {target.debian_arch}")
    bench.run_logged(["bash", "scripts/make-old-sysroot.sh", "--arch", target.debian_arch, "--libc", target.libc])
    tree = bench.root / target.preset
    configure_preset(bench, target.preset, tree)
    say(f"building {bench.relative(tree)}/stripped/tarvin")
    bench.run_logged(["cmake", "--build", str(tree), "--target", "stripped_template", "--parallel", bench.jobs])
    bench_tree = bench.root / f"bench-{target.preset}"
    say(f"building the {target.name} floor and resolver ({bench.relative(bench_tree)})")
    build_bench_tree(bench, bench_tree, target)
    return {
        "template": tree / "bin" / "tarvin",
        "stripped": tree / "stripped" / "tarvin",
        "floor": bench_tree / "floor",
        "resolver": bench_tree / RESOLVER,
    }


# --- the data -------------------------------------------------------------------------------

def filler_names(count: int) -> list[str]:
    # All of one length whatever the count, and all older than the two real versions, so the
    # work per directory is the same in every tree and the newest stays 6.0.16.
    return [f"4.{1000 + i // 1000}.{1000 + i % 1000}" for i in range(count)]


def runtime_root(bench: Bench, fill: int) -> Path:
    # Fixed-width names: the path lengths, and so the string work, are the same for every tree.
    return bench.data / f"root-{fill:06d}"


def make_roots(bench: Bench, resolver: Path) -> None:
    """Makes each runtime root once (the big ones take a while) and refreshes the resolvers."""
    bench.data.mkdir(parents=True, exist_ok=True)
    for fill in FILLS:
        root = runtime_root(bench, fill)
        stamp = root / ".complete"
        if not (stamp.exists() and stamp.read_text() == DATA_RECIPE):
            say(f"making {bench.relative(root)} ({fill + len(VERSIONS)} version directories)")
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


def make_small_root(directory: Path, resolver: Path, fill: int = 0) -> Path:
    """A runtime root with the two versions, each holding the given resolver, and fill older ones."""
    for version in VERSIONS:
        (directory / "host" / "fxr" / version).mkdir(parents=True)
        shutil.copy2(resolver, directory / "host" / "fxr" / version / RESOLVER)
    for name in filler_names(fill):
        (directory / "host" / "fxr" / name).mkdir()
    return directory


# The publisher's search policy of the policy figure: the copy reads its whole record (policy and
# runtime directory) at start, then finds the resolver beside the application as the default one does.
POLICY_OPTIONS = ("--runtime-dir", "../runtime", "--search", "app,runtime-dir")


def bind(bench: Bench, tool_path: Path, template: Path, output: Path, options: tuple[str, ...] = ()) -> None:
    output.unlink(missing_ok=True)
    bench.run_logged([str(tool_path), str(template), str(output), "--app", APP_NAME, *options], "bind.log")


def lay_out_self_contained(bench: Bench, directory: Path, bind_tool: Path, template: Path, floor: Path,
                           resolver: Path, options: tuple[str, ...] = ()) -> None:
    directory.mkdir(parents=True)
    (directory / APP_NAME).write_bytes(b"")
    shutil.copy2(resolver, directory / RESOLVER)
    shutil.copy2(floor, directory / "floor")
    bind(bench, bind_tool, template, directory / "app", options)


def lay_out_framework_dependent(bench: Bench, directory: Path, bind_tool: Path, template: Path) -> None:
    directory.mkdir(parents=True)
    (directory / APP_NAME).write_bytes(b"")
    bind(bench, bind_tool, template, directory / "app")


# --- instruction counts -----------------------------------------------------------------------

@dataclass(frozen=True)
class Method:
    """How a program's instructions are counted: callgrind natively (emulator None) or the plugin
    under qemu, on a sysroot (-L) or on the host's own userland (sysroot None)."""

    emulator: str | None = None
    sysroot: Path | None = None
    userland: str = "host"

    @property
    def key(self) -> str:
        return "callgrind" if self.emulator is None else f"{self.emulator}-{self.userland}"

    @property
    def description(self) -> str:
        how = "callgrind" if self.emulator is None else f"{self.emulator} + plugin"
        where = "host userland" if self.sysroot is None else f"{self.userland} sysroot"
        return f"{how}, {where}"


@dataclass
class Count:
    instructions: int
    profile: Path | None = None  # callgrind's file
    again: int | None = None     # a second run's count, where one was made
    blocks: Path | None = None   # the plugin's list of translated blocks, with their files and counts


def count(bench: Bench, plugin: Path, method: Method, label: str, program: Path, env: dict[str, str]) -> Count:
    """Instructions from exec to exit of one run of program, which must exit 0: every launch measured
    reaches the do-nothing resolver, and any other status means it did not."""
    environment = [f"{key}={value}" for key, value in env.items()]
    if method.emulator is None:
        profile = bench.scratch / f"{label}.callgrind"
        command = [*bench.isolate, "env", "-i", *environment, tool("valgrind"), "--tool=callgrind", "-q",
                   f"--callgrind-out-file={profile}", str(program)]
    else:
        profile = bench.scratch / f"{label}.count"
        blocks = bench.scratch / f"{label}.blocks"
        blocks.unlink(missing_ok=True)
        emulator = [tool(method.emulator)]
        if method.sysroot is not None:
            emulator += ["-L", str(method.sysroot)]
        # qemu splits the plugin option at commas.
        if "," in str(plugin) + str(profile):
            raise BenchError(f"the plugin and the scratch directory must not have a comma in their paths: {profile}")
        # The list of blocks leaves the count as it is (the guest runs the same code), and names
        # where the instructions went when a goal is missed or --explain asks.
        command = [*bench.isolate, "env", "-i", *environment, *emulator, "-plugin",
                   f"{plugin},out={profile},blocks={blocks}", str(program)]
    profile.unlink(missing_ok=True)
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BenchError(f"{label}: {program} ({method.description}) exited {result.returncode}, not 0\n"
                         f"{result.stderr}")
    if method.emulator is not None:
        text = profile.read_text().strip() if profile.exists() else ""
        if not text.isdigit():
            raise BenchError(f"{label}: the plugin left no count in {profile}\n{result.stderr}")
        return Count(int(text), blocks=blocks if blocks.exists() else None)
    totals = None
    for line in profile.read_text().splitlines():
        match = re.match(r"(?:totals|summary):\s+(\d+)", line)
        if match:
            totals = int(match.group(1))
    if totals is None:
        raise BenchError(f"{profile}: no totals line")
    return Count(totals, profile)


def calibrate(bench: Bench, plugin: Path, target: Target, method: Method) -> int:
    """Counts bench/loop.S, built for the target's architecture: the plugin's count must be the known
    one; callgrind's is returned as it is, to show how the two differ."""
    program = bench.scratch / f"loop-{target.triple}"
    if not program.exists():
        bench.run_logged([tool(f"{target.triple}-gcc"), "-nostdlib", "-static", f"-DLOOPS={CALIBRATION_LOOPS}",
                          "-o", str(program), str(REPO / "bench" / "loop.S")])
    expected = 1 + 2 * CALIBRATION_LOOPS + 3
    counted = count(bench, plugin, method, f"loop-{method.key}", program, {}).instructions
    if method.emulator is not None and counted != expected:
        raise BenchError(f"the plugin counted {counted:,} instructions of {program} under {method.emulator}, "
                         f"not {expected:,}: the plugin miscounts")
    return counted


def count_twice(bench: Bench, plugin: Path, method: Method, label: str, program: Path,
                env: dict[str, str]) -> Count:
    first = count(bench, plugin, method, label, program, env)
    again = count(bench, plugin, method, f"{label}-again", program, env)
    if first.instructions != again.instructions:
        message = (f"{label}: two identical runs counted {first.instructions:,} and {again.instructions:,} "
                   f"instructions ({method.description})")
        if bench.isolate:
            raise BenchError(message)
        say(f"warning: {message}; without a PID namespace the process id's digits move the count")
    first.again = again.instructions
    return first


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


# --- where the plugin's instructions go -------------------------------------------------------

@dataclass(frozen=True)
class Symbols:
    """The load segments and the functions of one ELF file, from its symbol tables (.symtab where
    it has one, and .dynsym, which is all a stripped C library keeps)."""

    segments: tuple[tuple[int, int, int], ...]  # (file offset, file size, address) of each PT_LOAD
    starts: tuple[int, ...]                     # function addresses, sorted
    functions: tuple[tuple[int, str], ...]      # (size, name) at each of starts

    def name_at(self, offset: int) -> str:
        address = next((offset - start + vaddr for start, size, vaddr in self.segments
                        if start <= offset < start + size), None)
        if address is None:
            return f"file offset {offset:#x}"
        import bisect
        at = bisect.bisect_right(self.starts, address) - 1
        if at < 0:
            return f"{address:#x}"
        size, name = self.functions[at]
        if address < self.starts[at] + max(size, 1):
            return name
        # A function of the file's own that no table names: a stripped library keeps its exported
        # functions' names only, so its static ones are known by the exported function before them.
        return f"(unnamed code after {name})"


_symbols: dict[tuple[str, str], Symbols] = {}


def symbols_of(triple: str, path: str) -> Symbols:
    key = (triple, path)
    if key in _symbols:
        return _symbols[key]
    readelf = tool(f"{triple}-readelf")
    headers = subprocess.run([readelf, "-W", "-l", path], capture_output=True, text=True, check=True).stdout
    segments = []
    for line in headers.splitlines():
        fields = line.split()
        if fields and fields[0] == "LOAD":
            segments.append((int(fields[1], 16), int(fields[4], 16), int(fields[2], 16)))
    table = subprocess.run([readelf, "-W", "-s", "-C", path], capture_output=True, text=True, check=True).stdout
    # Thumb functions have the low bit of their address set.
    thumb = triple.startswith("arm")
    found: dict[int, tuple[int, str]] = {}
    for line in table.splitlines():
        fields = line.split(None, 7)
        if len(fields) < 8 or not fields[0].endswith(":") or fields[6] in ("UND", "ABS"):
            continue
        kind, name = fields[3], fields[7].split("@")[0]
        if kind not in ("FUNC", "IFUNC", "NOTYPE") or not name or name.startswith("$"):
            continue
        address = int(fields[1], 16) & (~1 if thumb else ~0)
        size = int(fields[2], 0) if fields[2].isdigit() or fields[2].startswith("0x") else 0
        # Of several names at one address keep a function's own over a bare label, else the first.
        if address not in found or (found[address][0] == 0 and size > 0):
            found[address] = (size, name)
    starts = tuple(sorted(found))
    _symbols[key] = Symbols(tuple(segments), starts, tuple(found[a] for a in starts))
    return _symbols[key]


def block_costs(triple: str, blocks: Path, program: Path) -> dict[str, int]:
    """Instructions per function of a plugin block list: "OBJECT: function", the program (launcher
    or floor) as "program", so that what both do lines up."""
    costs: dict[str, int] = {}
    for line in blocks.read_text().splitlines():
        executions, instructions, offset, path = line.split(" ", 3)
        if path == "-":
            name = f"(no file): {int(offset):#x}"
        else:
            owner = "program" if Path(path).name == program.name else Path(path).name
            name = f"{owner}: {symbols_of(triple, path).name_at(int(offset))}"
        costs[name] = costs.get(name, 0) + int(executions) * int(instructions)
    return costs


def print_block_split(triple: str, launcher: Count, floor: Count, launcher_program: Path, floor_program: Path) -> None:
    """Per object, where the launcher's instructions go beyond the floor's (the C library's count
    holds the loader's: musl's loader is its libc.so)."""
    more = block_costs(triple, launcher.blocks, launcher_program)
    less = block_costs(triple, floor.blocks, floor_program)
    def by_object(costs: dict[str, int]) -> dict[str, int]:
        totals: dict[str, int] = {}
        for name, value in costs.items():
            owner = name.split(":", 1)[0]
            totals[owner] = totals.get(owner, 0) + value
        return totals
    a, b = by_object(more), by_object(less)
    print("\nSplit of the difference by object (launcher - floor; the plugin's blocks):")
    for owner in sorted(set(a) | set(b), key=lambda o: -abs(a.get(o, 0) - b.get(o, 0))):
        print(f"  {a.get(owner, 0) - b.get(owner, 0):>+10,}  {owner}  ({a.get(owner, 0):,} vs {b.get(owner, 0):,})")


def print_block_combination(title: str, triple: str, terms: list[tuple[Count, Path, float]], rows: int = 16,
                            digits: int = 0) -> None:
    combined: dict[str, float] = {}
    for counted, program, weight in terms:
        for name, value in block_costs(triple, counted.blocks, program).items():
            combined[name] = combined.get(name, 0.0) + weight * value
    print(f"\n{title}")
    for name, value in sorted(combined.items(), key=lambda item: -abs(item[1]))[:rows]:
        if round(value, digits):
            print(f"  {value:>+12,.{digits}f}  {short(name)}")


def print_search_explanation(figures: "TemplateFigures", always: bool) -> None:
    """Where a template's search goes: the framework-dependent launch against the self-contained one,
    and the scan's cost per directory, by function."""
    launches, name = figures.launches, figures.target.name
    fd, sc, scan = launches.framework_dependent, launches.launcher, launches.scan
    if always or not launches.search_met:
        title = (f"Where the search's instructions go, {name} template (framework-dependent - self-contained, "
                 f"{launches.method.description}):")
        if fd.profile and sc.profile:
            print_combination(title, [(fd.profile, 1), (sc.profile, -1)], rows=16)
        elif fd.blocks and sc.blocks:
            print_block_combination(title, figures.target.triple,
                                    [(fd, figures.program, 1), (sc, figures.program, -1)])
    if scan is None or not (always or not figures.scan_met):
        return
    title = (f"Where a directory's instructions go, {name} template ((launch with {SCAN_FILL + len(VERSIONS):,} "
             f"dirs - launch with {len(VERSIONS)}) / {SCAN_FILL:,}):")
    if fd.profile and scan.profile:
        print_combination(title, [(scan.profile, 1 / SCAN_FILL), (fd.profile, -1 / SCAN_FILL)], rows=10)
    elif fd.blocks and scan.blocks:
        print_block_combination(title, figures.target.triple,
                                [(scan, figures.program, 1 / SCAN_FILL), (fd, figures.program, -1 / SCAN_FILL)],
                                rows=10, digits=1)


def imported_symbols(program: Path) -> list[str]:
    output = subprocess.run(["nm", "-D", "--undefined-only", str(program)], capture_output=True, text=True).stdout
    return [line.split()[-1] for line in output.splitlines() if line.split() and line.split()[0] == "U"]


# --- the templates ----------------------------------------------------------------------------

@dataclass
class Launches:
    """One target's two launches and its floor, counted one way."""

    method: Method
    launcher: Count              # self-contained
    floor: Count                 # the floor's self-contained launch
    framework_dependent: Count   # 2 version directories
    scan: Count | None = None    # 2 + SCAN_FILL version directories, where counted

    @property
    def ratio(self) -> float:
        return self.launcher.instructions / self.floor.instructions

    @property
    def framework_dependent_ratio(self) -> float:
        return self.framework_dependent.instructions / self.floor.instructions

    @property
    def search_ratio(self) -> float:
        """The framework-dependent launch against the self-contained one: what the search costs."""
        return self.framework_dependent.instructions / self.launcher.instructions

    @property
    def search_cost(self) -> int:
        return self.framework_dependent.instructions - self.launcher.instructions

    @property
    def per_directory(self) -> float | None:
        if self.scan is None:
            return None
        return (self.scan.instructions - self.framework_dependent.instructions) / SCAN_FILL

    @property
    def ratio_met(self) -> bool:
        return self.ratio <= GOAL_TEMPLATE_RATIO

    @property
    def search_met(self) -> bool:
        return self.search_ratio <= GOAL_FRAMEWORK_DEPENDENT

    def as_json(self, with_goal: bool = True) -> dict:
        self_contained = {"launcher": self.launcher.instructions, "floor": self.floor.instructions,
                          "ratio": round(self.ratio, 4)}
        if with_goal:
            self_contained.update(goal=GOAL_TEMPLATE_RATIO, met=self.ratio_met)
        return {
            "method": self.method.description,
            "self_contained": self_contained,
            "framework_dependent": {"launcher": self.framework_dependent.instructions,
                                    "floor": self.floor.instructions,
                                    "ratio": round(self.framework_dependent_ratio, 4),
                                    "self_contained": self.launcher.instructions,
                                    "ratio_to_self_contained": round(self.search_ratio, 4),
                                    **({"goal": GOAL_FRAMEWORK_DEPENDENT, "met": self.search_met}
                                       if with_goal else {})},
        }


@dataclass(frozen=True)
class Hardening:
    """What a linked template shows of its hardening: the stack protector's and the checked calls'
    imports, and the branch-protection properties its notes claim (which the loader switches on only
    when every object of the program, start files included, carries them)."""

    stack_protector: bool
    checked_calls: tuple[str, ...]  # the __*_chk functions it imports
    branch_protection: tuple[str, ...]  # IBT, SHSTK, BTI, PAC as the notes name them

    def describe(self, libc: str) -> str:
        fortify = (", ".join(self.checked_calls) if self.checked_calls
                   else "none" if libc == "glibc" else "none (musl has no checked calls)")
        return (f"stack protector {'yes' if self.stack_protector else 'NO'}; fortified calls {fortify}; "
                f"CET/BTI {' '.join(self.branch_protection) or 'unmarked'}")

    def as_json(self) -> dict:
        return {"stack_protector": self.stack_protector, "checked_calls": list(self.checked_calls),
                "branch_protection": list(self.branch_protection)}


def hardening(target: Target, program: Path) -> Hardening:
    readelf = tool(f"{target.triple}-readelf")
    symbols = subprocess.run([readelf, "-W", "--dyn-syms", str(program)], capture_output=True, text=True,
                             check=True).stdout
    imports = {fields[7].split("@")[0] for fields in (line.split() for line in symbols.splitlines())
               if len(fields) >= 8 and fields[6] == "UND"}
    notes = subprocess.run([readelf, "-n", str(program)], capture_output=True, text=True, check=True).stdout
    marks = []
    for line in notes.splitlines():
        match = re.search(r"(?:x86|AArch64) feature:\s*(.*)", line)
        if match:
            marks += [mark.strip() for mark in match.group(1).split(",") if mark.strip()]
    return Hardening("__stack_chk_fail" in imports,
                     tuple(sorted(name for name in imports if name.endswith("_chk") and name != "__stack_chk_fail")),
                     tuple(marks))


# The self-contained counts of the templates as they were built before their per-target flags, the
# hardening and the leaner musl start-up (-O3, no LTO, musl's allocator, getenv and realpath's walk),
# counted the same way as today: what the "before" column compares with.
BEFORE_SELF_CONTAINED = {
    "linux-arm": 231_710, "linux-arm64": 185_596, "linux-x64": 159_002,
    "linux-musl-arm": 83_514, "linux-musl-arm64": 58_230, "linux-musl-x64": 66_844,
}


# Each template's version scan, instructions per directory at 1,000 directories, as first counted:
# the scan is to cost no more. A template without a figure here has no such goal yet.
SCAN_PER_DIRECTORY_GOAL: dict[str, float] = {
    "linux-arm": 764.9, "linux-arm64": 830.8, "linux-x64": 846.3,
    "linux-musl-arm": 761.9, "linux-musl-arm64": 819.8, "linux-musl-x64": 843.6,
    # First counted with the scan that parses the listed names in place.
    "linux-x86": 478.8, "linux-ppc64le": 404.2, "linux-s390x": 340.2, "linux-riscv64": 367.5,
    "linux-musl-x86": 478.8, "linux-musl-ppc64le": 404.2, "linux-musl-s390x": 340.2, "linux-musl-riscv64": 367.5,
}


@dataclass
class TemplateFigures:
    target: Target
    size: int
    floor_size: int
    launches: Launches
    # The host's own target counted with the plugin as well, beside callgrind's figures.
    comparisons: list[Launches] = field(default_factory=list)
    calibration: dict[str, int] = field(default_factory=dict)  # bench/loop.S, by emulator (or "callgrind")
    hardening: Hardening | None = None
    # The self-contained launch's programs, which the plugin's block lists name by path.
    program: Path = Path("app")
    floor_program: Path = Path("floor")

    @property
    def before(self) -> int | None:
        return BEFORE_SELF_CONTAINED.get(self.target.name)

    @property
    def size_met(self) -> bool:
        return self.size <= GOAL_TEMPLATE_SIZE

    @property
    def scan_goal(self) -> float | None:
        return SCAN_PER_DIRECTORY_GOAL.get(self.target.name)

    @property
    def scan_met(self) -> bool:
        per_directory, goal = self.launches.per_directory, self.scan_goal
        # Compared as printed, to a tenth of an instruction.
        return per_directory is None or goal is None or round(per_directory, 1) <= goal

    @property
    def met(self) -> bool:
        return self.size_met and self.launches.ratio_met and self.launches.search_met and self.scan_met


def stripped_size(bench: Bench, target: Target, program: Path) -> int:
    stripped = bench.scratch / f"{target.name}-{program.name}.stripped"
    subprocess.run([tool(f"{target.triple}-strip"), "-o", str(stripped), str(program)], check=True)
    return stripped.stat().st_size


def count_launches(bench: Bench, plugin: Path, method: Method, label: str, self_contained: Path,
                   framework_dependent: Path, root: Path, scan_root: Path | None = None) -> Launches:
    floor = count(bench, plugin, method, f"{label}-floor-self-contained", self_contained / "floor", {})
    launcher = count_twice(bench, plugin, method, f"{label}-launcher-self-contained", self_contained / "app", {})
    fd = count_twice(bench, plugin, method, f"{label}-launcher-fd-2-dirs", framework_dependent / "app",
                     {"VELMAR_ROOT": str(root)})
    scan = None
    if scan_root is not None:
        scan = count(bench, plugin, method, f"{label}-launcher-fd-{SCAN_FILL + len(VERSIONS)}-dirs",
                     framework_dependent / "app", {"VELMAR_ROOT": str(scan_root)})
    return Launches(method, launcher, floor, fd, scan)


def measure_template(bench: Bench, index: int, target: Target, bind_tool: Path, plugin: Path,
                     calibrated: set[str]) -> TemplateFigures:
    built = build_target(bench, target)
    # Numbered, not named after the target: every target's launches have paths of one length.
    area = bench.area / f"t{index}"
    # The loader never reads the symbol table, so a copy of the template with its symbols counts as
    # the stripped one does, and callgrind can name the functions.
    self_contained = area / "self-contained"
    lay_out_self_contained(bench, self_contained, bind_tool, built["template"], built["floor"], built["resolver"])
    framework_dependent = area / "framework-dependent"
    lay_out_framework_dependent(bench, framework_dependent, bind_tool, built["template"])
    root = make_small_root(area / "runtime", built["resolver"])
    # A name of the same length as the small root's: the paths' string work is the same in both.
    scan_root = make_small_root(area / f"rt-{SCAN_FILL + len(VERSIONS)}", built["resolver"], SCAN_FILL)
    assert len(scan_root.name) == len(root.name)

    on_sysroot = Method(target.emulator, target.sysroot, target.userland)
    calibration = {}
    if target.emulator not in calibrated:
        say(f"calibrating the plugin under {target.emulator}")
        calibration[target.emulator] = calibrate(bench, plugin, target, on_sysroot)
        calibrated.add(target.emulator)
    comparisons = []
    if target.name == host_target_name():
        say(f"counting the instructions of the {target.name} template with callgrind")
        launches = count_launches(bench, plugin, Method(), f"{target.name}-callgrind", self_contained,
                                  framework_dependent, root, scan_root)
        calibration["callgrind"] = calibrate(bench, plugin, target, Method())
        say(f"counting the {target.name} template with the plugin too, on its sysroot and on the host userland")
        for method in (on_sysroot, Method(target.emulator, None, "host")):
            comparisons.append(count_launches(bench, plugin, method, f"{target.name}-{method.key}", self_contained,
                                              framework_dependent, root))
    else:
        say(f"counting the instructions of the {target.name} template under {target.emulator}")
        launches = count_launches(bench, plugin, on_sysroot, f"{target.name}-{on_sysroot.key}", self_contained,
                                  framework_dependent, root, scan_root)
    return TemplateFigures(target, built["stripped"].stat().st_size, stripped_size(bench, target, built["floor"]),
                           launches, comparisons, calibration, hardening(target, built["stripped"]),
                           self_contained / "app", self_contained / "floor")


# --- the report -------------------------------------------------------------------------------

def verdict(met: bool) -> str:
    return "met" if met else "NOT MET"


def kib(size: int) -> str:
    return f"{size / 1024:.1f} KiB"


def repeatable(figures: list[TemplateFigures], *counts: Count) -> bool:
    """Whether every launch counted twice, among these templates' and the counts given, counted alike."""
    repeated = [*counts, *(count for f in figures for launches in (f.launches, *f.comparisons)
                           for count in (launches.launcher, launches.framework_dependent))]
    return all(count.again == count.instructions for count in repeated)


def print_templates(figures: list[TemplateFigures]) -> None:
    width = max(len(f.target.name) for f in figures) + 2
    print("Templates: stripped size, and instructions from exec to exit against the floor built for the")
    print("same target with the same flags (the floor does a self-contained launch; the framework-dependent")
    print("launch finds 2 version directories under VELMAR_ROOT and is set against the same floor)")
    print(f"  {'target':<{width}}{'stripped template':>23}  {f'<= {GOAL_TEMPLATE_SIZE // 1024} KiB':<9}"
          f"{'self-contained':>24}{'ratio':>7}  {'<= ' + format(GOAL_TEMPLATE_RATIO, '.2f'):<9}"
          f"{'framework-dependent':>24}{'ratio':>7}  counted with")
    for f in figures:
        launches = f.launches
        print(f"  {f.target.name:<{width}}{f.size:>12,} B {kib(f.size):>9}  {verdict(f.size_met):<9}"
              f"{launches.launcher.instructions:>12,} /{launches.floor.instructions:>10,}{launches.ratio:>7.3f}  "
              f"{verdict(launches.ratio_met):<9}"
              f"{launches.framework_dependent.instructions:>12,} /{launches.floor.instructions:>10,}"
              f"{launches.framework_dependent_ratio:>7.3f}  {launches.method.description}")
    calibration = {key: value for f in figures for key, value in f.calibration.items() if key != "callgrind"}
    expected = 1 + 2 * CALIBRATION_LOOPS + 3
    print(f"  The plugin counted bench/loop.S ({expected:,} instructions) as "
          + ", ".join(f"{counted:,} under {emulator}" for emulator, counted in calibration.items()) + ";")
    print("  every launcher's launch was counted twice, "
          + ("alike." if repeatable(figures) else "and some twice differed (see the warnings)."))
    print()
    print("Templates: the search. The framework-dependent launch (2 version directories under VELMAR_ROOT)")
    print("against the self-contained one of the same template, and the version scan's cost per directory,")
    print(f"(launch with {SCAN_FILL + len(VERSIONS):,} dirs - launch with {len(VERSIONS)}) / {SCAN_FILL:,}, "
          "against its goal: no more than first counted")
    print(f"  {'target':<{width}}{'self-contained':>15}{'framework-dependent':>21}{'ratio':>7}  "
          f"{'<= ' + format(GOAL_FRAMEWORK_DEPENDENT, '.2f'):<9}{'search':>8}"
          f"{f'per dir at {SCAN_FILL:,}':>19}  goal")
    for f in figures:
        launches = f.launches
        per_directory = launches.per_directory
        scan = "" if per_directory is None else f"{per_directory:,.1f}"
        goal = ("" if per_directory is None else "no goal recorded" if f.scan_goal is None
                else f"<= {f.scan_goal:,.1f}: {verdict(f.scan_met)}")
        print(f"  {f.target.name:<{width}}{launches.launcher.instructions:>15,}"
              f"{launches.framework_dependent.instructions:>21,}{launches.search_ratio:>7.3f}  "
              f"{verdict(launches.search_met):<9}{launches.search_cost:>+8,}{scan:>19}  {goal}")
    print()
    print("Templates: build flags (the flags field of cmake/targets.cmake, after -O3 of the Release build), the")
    print("self-contained launch against the same count before those flags and the leaner start-up, and the")
    print("hardening read from the stripped template")
    flags_width = max(len(f.target.flags) for f in figures) + 2
    print(f"  {'target':<{width}}{'flags':<{flags_width}}{'self-contained':>15}{'before':>10}{'change':>9}  hardening")
    for f in figures:
        before = f.before
        change = f"{(f.launches.launcher.instructions / before - 1) * 100:+.1f} %" if before else ""
        print(f"  {f.target.name:<{width}}{f.target.flags.replace(',', ' '):<{flags_width}}"
              f"{f.launches.launcher.instructions:>15,}{before or 0:>10,}{change:>9}  "
              f"{f.hardening.describe(f.target.libc) if f.hardening else ''}")
    for f in figures:
        if not f.comparisons:
            continue
        print()
        print(f"{f.target.name} counted three ways (the table above has callgrind's figures):")
        for launches in (f.launches, *f.comparisons):
            print(f"  {launches.method.description:<40}"
                  f"{launches.launcher.instructions:>12,} /{launches.floor.instructions:>10,}{launches.ratio:>7.3f}"
                  f"{launches.framework_dependent.instructions:>14,} /{launches.floor.instructions:>10,}"
                  f"{launches.framework_dependent_ratio:>7.3f}")
        native, same_userland = f.launches, f.comparisons[-1]
        print(f"  plugin - callgrind on the same userland: launcher "
              f"{same_userland.launcher.instructions - native.launcher.instructions:+,}, floor "
              f"{same_userland.floor.instructions - native.floor.instructions:+,}, framework-dependent "
              f"{same_userland.framework_dependent.instructions - native.framework_dependent.instructions:+,}")
        expected = 1 + 2 * CALIBRATION_LOOPS + 3
        counted = f.calibration.get("callgrind")
        if counted is not None:
            print(f"  calibration loop of {expected:,} instructions: the plugin counts {expected:,}, callgrind "
                  f"{counted:,} ({counted - expected:+,})")


def main() -> int:
    parser = argparse.ArgumentParser(description="Start-up benchmark of the launcher against the floor.")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    parser.add_argument("--target", action="append", metavar="NAME",
                        help="measure this target's template (repeatable; default: every target)")
    parser.add_argument("--no-templates", action="store_true",
                        help="measure the host release build only, no template")
    parser.add_argument("--explain", action="store_true",
                        help="show where the instructions go even when every goal is met")
    parser.add_argument("--build-root", type=Path, default=REPO / "build", metavar="DIR",
                        help="where the release tree, the template trees (DIR/<preset>), the floors "
                        "(DIR/bench, DIR/bench-<preset>) and the scratch files are (default: build/)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2),
                        help="parallel build jobs (default: the cores, at most 8)")
    parser.add_argument("--json", type=Path, metavar="FILE", help="also write the figures to FILE as JSON")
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

    isolate = pid_namespace()
    if not isolate:
        say("warning: no PID namespace here (unshare --pid); counts may move by a few instructions "
            "with the process id's digits")
    root = options.build_root.resolve()
    data = LAUNCH_AREA_PARENT / f"tarvin-bench-data-{hashlib.sha256(str(root).encode()).hexdigest()[:8]}"
    area = Path(tempfile.mkdtemp(prefix="tarvin-bench-", dir=LAUNCH_AREA_PARENT))
    try:
        return measure(options, Bench(root, str(options.jobs), isolate, area, data), chosen, started)
    finally:
        shutil.rmtree(area, ignore_errors=True)


def measure(options: argparse.Namespace, bench: Bench, chosen: list[Target], started: float) -> int:
    shutil.rmtree(bench.scratch, ignore_errors=True)
    bench.scratch.mkdir(parents=True)
    paths = build_host(bench)
    make_roots(bench, paths["resolver"])

    self_contained = bench.area / "t0" / "self-contained"
    lay_out_self_contained(bench, self_contained, paths["bind"], paths["launcher"], paths["floor"], paths["resolver"])
    framework_dependent = bench.area / "t0" / "framework-dependent"
    lay_out_framework_dependent(bench, framework_dependent, paths["bind"], paths["launcher"])
    # The same layout at a path of the same length, the copy bound with a search policy.
    with_policy = bench.area / "p0" / "self-contained"
    lay_out_self_contained(bench, with_policy, paths["bind"], paths["launcher"], paths["floor"], paths["resolver"],
                           POLICY_OPTIONS)

    say("counting instructions with callgrind")
    callgrind = Method()
    plugin = paths["plugin"]
    floor_a = count(bench, plugin, callgrind, "floor-self-contained", self_contained / "floor", {})
    launcher_a = count_twice(bench, plugin, callgrind, "launcher-self-contained", self_contained / "app", {})
    launcher_policy = count_twice(bench, plugin, callgrind, "launcher-self-contained-policy", with_policy / "app", {})
    by_fill: dict[int, Count] = {}
    for fill in FILLS:
        by_fill[fill] = count(bench, plugin, callgrind, f"launcher-fd-{fill + len(VERSIONS)}-dirs",
                              framework_dependent / "app", {"VELMAR_ROOT": str(runtime_root(bench, fill))})
    launcher_b, launcher_c = by_fill[0], by_fill[9998]
    per_dir = {n: (by_fill[n].instructions - by_fill[0].instructions) / n for n in SCAN_SIZES}

    calibrated: set[str] = set()
    templates = [measure_template(bench, index, target, paths["bind"], plugin, calibrated)
                 for index, target in enumerate(chosen, start=1)]

    # The host table.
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
    policy_cost = launcher_policy.instructions - launcher_a.instructions
    print(f"  {'(a) bound with a search policy':<44}{launcher_policy.instructions:>12,}{floor_count:>12,}"
          f"{launcher_policy.instructions / floor_count:>8.3f}  ({policy_cost:+,} for the policy)")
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
        print_templates(templates)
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
        launches = figures.launches
        if launches.ratio_met and not options.explain:
            continue
        if launches.launcher.profile:
            print_split(launches.launcher.profile, launches.floor.profile)
            print_combination(f"Largest differences per function, {figures.target.name} template "
                              "(launcher - floor, self cost):",
                              [(launches.launcher.profile, 1), (launches.floor.profile, -1)])
        elif launches.launcher.blocks and launches.floor.blocks:
            triple = figures.target.triple
            print_block_split(triple, launches.launcher, launches.floor, figures.program, figures.floor_program)
            print_block_combination(f"Largest differences per function, {figures.target.name} template "
                                    f"({launches.method.description}; launcher - floor, by the block's first "
                                    "instruction):", triple,
                                    [(launches.launcher, figures.program, 1), (launches.floor, figures.floor_program, -1)])
    for figures in templates:
        print_search_explanation(figures, options.explain)
    if not goal_scan or options.explain:
        base = by_fill[0].profile
        print_combination("Where a directory's instructions go at 100,000 (self cost over the 2-dir launch / N):",
                          [(by_fill[100000].profile, 1 / 100000), (base, -1 / 100000)], rows=10)
        print_combination("Largest changes per function and directory (per-dir cost at 100,000 - at 1,000):",
                          [(by_fill[100000].profile, 1 / 100000), (by_fill[1000].profile, -1 / 1000),
                           (base, 1 / 1000 - 1 / 100000)])

    missed = not (goal_a and goal_scan and all(f.met for f in templates))
    if options.json:
        report = {
            "unit": "instructions from exec to exit",
            "pid_namespace": bool(bench.isolate),
            "repeatable": repeatable(templates, launcher_a, launcher_policy),
            "goals": {"host_self_contained_ratio": GOAL_SELF_CONTAINED, "scan_flatness": GOAL_SCAN_FLATNESS,
                      "template_size_bytes": GOAL_TEMPLATE_SIZE, "template_self_contained_ratio": GOAL_TEMPLATE_RATIO,
                      "template_framework_dependent_to_self_contained": GOAL_FRAMEWORK_DEPENDENT,
                      "template_scan_per_directory": SCAN_PER_DIRECTORY_GOAL},
            "host": {
                "method": callgrind.description,
                "self_contained": {"launcher": launcher_a.instructions, "floor": floor_count,
                                   "ratio": round(ratio_a, 4), "goal": GOAL_SELF_CONTAINED, "met": goal_a},
                "self_contained_with_policy": {"launcher": launcher_policy.instructions,
                                               "options": list(POLICY_OPTIONS), "cost": policy_cost},
                "framework_dependent": {str(fill + len(VERSIONS)): by_fill[fill].instructions for fill in FILLS},
                "scan_per_directory": {str(n): round(per_dir[n], 1) for n in SCAN_SIZES},
                "scan_flatness": {"ratio": round(flatness, 4), "goal": GOAL_SCAN_FLATNESS, "met": goal_scan},
                "imported_functions": {"launcher": len(imports_launcher), "floor": len(imports_floor)},
            },
            "templates": [
                {"target": f.target.name, "preset": f.target.preset,
                 "stripped_size": {"bytes": f.size, "kib": round(f.size / 1024, 1), "goal": GOAL_TEMPLATE_SIZE,
                                   "met": f.size_met},
                 "floor_stripped_size": f.floor_size,
                 "flags": f.target.flags.split(","),
                 "hardening": f.hardening.as_json() if f.hardening else None,
                 "self_contained_before": f.before,
                 **f.launches.as_json(),
                 "scan_per_directory": {str(SCAN_FILL): None if f.launches.per_directory is None
                                        else round(f.launches.per_directory, 1),
                                        "goal": f.scan_goal, "met": f.scan_met},
                 "other_methods": [launches.as_json(with_goal=False) for launches in f.comparisons],
                 "met": f.met}
                for f in templates],
            "calibration": {"expected": 1 + 2 * CALIBRATION_LOOPS + 3,
                            **{key: value for f in templates for key, value in f.calibration.items()}},
            "met": not missed,
        }
        options.json.write_text(json.dumps(report, indent=2) + "\n")

    print(f"\nCallgrind files and plugin counts: {bench.relative(bench.scratch)} "
          f"(callgrind_annotate FILE.callgrind); took {time.monotonic() - started:.0f} s")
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
