"""The system tests: each template boots with Debian's own kernel under qemu-system, for what only
a kernel shows and qemu-user cannot: secure-execution mode (set-user-ID and set-group-ID copies and
file capabilities started by another user), the page size (16 KiB on arm64-16k, 64 KiB on
ppc64el), a big-endian kernel (s390x), 32-bit programs on a 64-bit kernel (32-bit ARM on arm64, x86
on amd64), and the file system's own protections.

For each kernel this builds an initramfs (a static busybox, each template's userland from its
sysroot, its fake resolver, a copy bound on the host, a static helper and the case table), boots
it, and reads one line per case from the serial console (tests/system/init.sh prints them). The
table of cases and what each must show live here; the guest only runs them and reports.

    python3 tests/system/run.py --build-dir build [KERNEL...]      (scripts/system-test.sh)

Worked example: the case "loader-suid-VELMAR_ROOT-TMPDIR" of linux-arm64 makes the copy set-user-ID
root, starts it as the user 65534 with VELMAR_ROOT naming that user's own root (which holds
host/fxr/9.9.9/libmerrow.so), TMPDIR set and a trace file in that user's folder. It passes when the
copy exits 0 through the resolver of /usr/share/velmar, the trace file does not exist, and the
trace on standard error says that VELMAR_ROOT and KESTRO_TRACEFILE were ignored.
"""

import argparse
import base64
import concurrent.futures
import dataclasses
import gzip
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "scenario"))
from conftest import parse_record  # noqa: E402 (the scenario suite's reader of the record)

SKIPPED_STATUS = 77
SECRET = b"root only\n"
DEFAULT_ROOT = b"/usr/share/velmar"
ENTRY = "merrow_main_startupinfo"
CASE_TIMEOUT = 10  # seconds, inside the guest: only against a copy that blocks (a FIFO)


@dataclasses.dataclass(frozen=True)
class Target:
    """One row of cmake/targets.cmake, as far as a guest needs it."""

    name: str
    triple: str
    arch: str
    interpreter: str
    debian: str
    libc: str
    preset: str


def read_targets():
    """Every row of the table, its fields found by the names the table's own reader gives them."""
    table = (SOURCE_DIR / "cmake" / "targets.cmake").read_text()
    names = ["NAME", *re.search(r"^set\(_tarvin_target_fields ([^)]*)\)", table, re.M).group(1).split()]
    targets = {}
    for row in re.findall(r'^\s*"(linux-[^"]*)"', table, re.M):
        field = dict(zip(names, row.split()))
        targets[field["NAME"]] = Target(field["NAME"], field["TRIPLE"], field["ARCH"], field["INTERPRETER"],
                                        field["DEBIAN_ARCH"], field["LIBC"], field["PRESET"])
    return targets


@dataclasses.dataclass(frozen=True)
class Kernel:
    """A guest: the Debian kernel it boots (tests/system/fetch.sh), how qemu runs it, and the
    templates it runs, its own instruction set first. machine is the machine and the CPU that TCG
    emulates (KVM keeps the machine and takes the host's CPU); firmware, if any, is the file that
    qemu starts in place of its own to reach the kernel."""

    name: str
    qemu: str
    machine: tuple
    console: str
    triple: str
    targets: tuple
    page_size: int
    firmware: str = ""


ARM64_TARGETS = ("linux-arm64", "linux-musl-arm64", "linux-arm", "linux-musl-arm")
# -cpu max with the cheap pointer-authentication hash: plain max computes the architected one, which
# costs TCG about four times the boot time; cortex-a57 and a72 cannot boot the 16 KiB kernel.
ARM64_MACHINE = ("-M", "virt", "-cpu", "max,pauth-impdef=on")
X86_TARGETS = ("linux-x86", "linux-musl-x86")
KERNELS = {
    "arm64": Kernel("arm64", "qemu-system-aarch64", ARM64_MACHINE, "ttyAMA0", "aarch64-linux-gnu", ARM64_TARGETS, 4096),
    "arm64-16k": Kernel("arm64-16k", "qemu-system-aarch64", ARM64_MACHINE, "ttyAMA0", "aarch64-linux-gnu",
                        ARM64_TARGETS, 16384),
    "amd64": Kernel("amd64", "qemu-system-x86_64", ("-M", "pc", "-cpu", "max"), "ttyS0", "x86_64-linux-gnu",
                    ("linux-x64", "linux-musl-x64", *X86_TARGETS), 4096),
    "i386": Kernel("i386", "qemu-system-i386", ("-M", "pc", "-cpu", "max"), "ttyS0", "i686-linux-gnu", X86_TARGETS,
                   4096),
    # The oldest processor that Debian's ppc64el kernel supports; the kernel is built for 64 KiB pages.
    "ppc64el": Kernel("ppc64el", "qemu-system-ppc64", ("-M", "pseries", "-cpu", "POWER8"), "hvc0",
                      "powerpc64le-linux-gnu", ("linux-ppc64le", "linux-musl-ppc64le"), 65536),
    # The console is the service processor's ASCII console, which qemu makes of the first serial device.
    "s390x": Kernel("s390x", "qemu-system-s390x", ("-M", "s390-ccw-virtio"), "ttysclp0", "s390x-linux-gnu",
                    ("linux-s390x", "linux-musl-s390x"), 4096),
    # The kernel runs in supervisor mode on the machine-mode firmware of Debian's opensbi, which jumps to it.
    "riscv64": Kernel("riscv64", "qemu-system-riscv64", ("-M", "virt"), "ttyS0", "riscv64-linux-gnu",
                      ("linux-riscv64", "linux-musl-riscv64"), 4096,
                      "/usr/lib/riscv64-linux-gnu/opensbi/generic/fw_jump.bin"),
}
HOST_MACHINE = {"x86_64": "x86_64-linux-gnu", "aarch64": "aarch64-linux-gnu"}.get(os.uname().machine)

# The variables glibc's loader removes from the environment in secure-execution mode, with values
# that would matter if anything used them.
LOADER_REMOVED = {
    "TMPDIR": "/t/attacker",
    "LD_LIBRARY_PATH": "/t/attacker",
    "LD_PRELOAD": "/t/attacker/libevil.so",
    "GCONV_PATH": "/t/attacker",
    "TZDIR": "/t/attacker",
    "LOCALDOMAIN": "attacker.example",
    "NLSPATH": "/t/attacker/%N",
    "HOSTALIASES": "/t/attacker/hosts",
    "RES_OPTIONS": "debug",
    "MALLOC_TRACE": "/t/attacker/malloc",
    "LD_DEBUG_OUTPUT": "/t/attacker/debug",
}
PRIVILEGES = ("suid", "sgid", "cap-ep", "cap-p")


# The trace banner at the moment the clock case sets, 2040-02-29 12:34:00 UTC in init.sh (the
# seconds run on while it works).
CLOCK_2040_BANNER = r"Tracing enabled @ Wed Feb 29 12:3\d:\d\d 2040 GMT"


def ignored(name):
    return f"Ignoring environment variable {name}: the process runs in secure-execution mode."


def unable_to_open(path):
    return f"Unable to open KESTRO_TRACEFILE={path} for writing"


# The fake resolver that stands for the caller's library in the races: it exports merrow_main alone,
# so a run of it shows in the record.
CALLERS_ENTRY = "merrow_main"


# --- the cases -----------------------------------------------------------------------------------


@dataclasses.dataclass
class Outcome:
    """What the guest reported for one case."""

    status: str
    app: str
    record: bytes
    stderr: bytes
    stdout: bytes
    trace: str
    secret: str

    @property
    def stderr_lines(self):
        return self.stderr.decode(errors="replace").splitlines()


@dataclasses.dataclass
class Case:
    target: Target
    helper: str
    kind: str
    name: str
    privilege: str = "none"
    env: tuple = ()
    # Lines standard error must hold, and lines it must not.
    lines: tuple = ()
    absent: tuple = ()
    trace: str = "absent"
    root: bytes | None = DEFAULT_ROOT  # None in a race: whichever trusted root
    # Patterns (regular expressions) that some line of standard error must match whole.
    patterns: tuple = ()

    def line(self):
        env = list(self.env) + ["-"] * (2 - len(self.env))
        return " ".join([self.target.name, self.target.arch, self.helper, self.name, self.kind, self.privilege, *env])

    def race_problems(self, outcome):
        """A race passes when the caller's library never ran and some run got to a resolver; with a
        root given, each resolver that ran was the one below it."""
        ran, _, launches = outcome.status.partition("/")
        if not (ran.isdigit() and launches.isdigit()):
            return [f"status {outcome.status}, expected runs/launches"]
        try:
            calls = parse_record(outcome.record)
        except (AssertionError, ValueError) as error:
            return [f"the resolver's record is unreadable: {error}"]
        faults = []
        callers = [call for call in calls if call.get("entry") == CALLERS_ENTRY]
        if callers:
            faults.append(f"the caller's library ran {len(callers)} times in {launches} launches")
        if int(ran) == 0:
            faults.append(f"none of {launches} launches exited 0: the layout never let the copy run")
        if self.root is not None:
            roots = sorted({call.get("root") for call in calls if call.get("entry") == ENTRY} - {self.root})
            if roots:
                faults.append(f"roots {roots!r} besides {self.root!r}")
        return faults

    def problems(self, outcome, kernel):
        """What is wrong with the outcome, one text per fault; empty when the case passed."""
        if self.kind == "pagesize":
            seen = outcome.stdout.decode(errors="replace").strip()
            return [] if outcome.status == "0" and seen == str(kernel.page_size) else [
                f"page size {seen!r} (status {outcome.status}), expected {kernel.page_size}"]
        if self.kind.startswith("race-"):
            return self.race_problems(outcome)
        faults = []
        if outcome.status != "0":
            hung = " (killed: it hung)" if outcome.status == "137" else ""
            faults.append(f"status {outcome.status}, expected 0{hung}")
        try:
            calls = parse_record(outcome.record)
        except (AssertionError, ValueError) as error:
            return faults + [f"the resolver's record is unreadable: {error}"]
        root = (outcome.app + "/").encode() if self.kind == "self-contained" else self.root
        if [call.get("entry") for call in calls] != [ENTRY]:
            faults.append(f"resolver calls {[call.get('entry') for call in calls]}, expected one {ENTRY}")
        elif calls[0].get("root") != root:
            faults.append(f"root {calls[0].get('root')!r}, expected {root!r}")
        if outcome.trace != self.trace:
            faults.append(f"trace file {outcome.trace}, expected {self.trace}")
        if outcome.secret != hashlib.sha256(SECRET).hexdigest():
            faults.append("root's secret file changed")
        lines = outcome.stderr_lines
        for wanted in self.lines:
            wanted = wanted.replace("<app>", outcome.app)
            if wanted not in lines:
                faults.append(f"standard error lacks: {wanted}")
        for unwanted in self.absent:
            if unwanted in lines:
                faults.append(f"standard error has: {unwanted}")
        for pattern in self.patterns:
            if not any(re.fullmatch(pattern, line) for line in lines):
                faults.append(f"no line of standard error matches: {pattern}")
        return faults


def helper_of(target, kernel):
    """The helper that runs as a program of the template's instruction set: the guest's own, or one
    built for the template's when the kernel runs it in compat mode (32-bit ARM on arm64, x86 on
    amd64)."""
    return "guest" if target.triple == kernel.triple else target.arch


def cases_of(target, kernel):
    """The table of one template's cases on one kernel."""
    helper = helper_of(target, kernel)
    arch_root = "VELMAR_ROOT_" + target.arch.upper()
    location_file = f"/etc/velmar/install_location_{target.arch}"

    def case(kind, name, **fields):
        return Case(target, helper, kind, name, **fields)

    cases = [
        case("pagesize", "page-size"),
        case("self-contained", "self-contained"),
        case("framework", "framework-dependent"),
    ]
    # Every variable the loader removes with set-user-ID, every privilege with none and with TMPDIR,
    # each with both root variables.
    combinations = [("suid", name) for name in [None, *LOADER_REMOVED]]
    combinations += [(privilege, name) for privilege in PRIVILEGES[1:] for name in (None, "TMPDIR")]
    for root_variable in ("VELMAR_ROOT", arch_root):
        for privilege, name in combinations:
            env = [f"{root_variable}=/t/attacker"] + ([f"{name}={LOADER_REMOVED[name]}"] if name else [])
            cases.append(case("loader", f"loader-{privilege}-{root_variable}-{name or 'none'}", privilege=privilege,
                              env=tuple(env), lines=(ignored(root_variable), ignored("KESTRO_TRACEFILE"))))
    cases += [
        case("relative", "relative-install-location", privilege="suid",
             lines=(f"The install_location file ['{location_file}'] names the relative location 'velmar'"
                    " - ignoring it.",)),
        # The first folder on the way that the user may write is its own /t/u, above the copy's.
        case("hardlink", "hard-linked-copy", privilege="suid",
             lines=("Ignoring [<app>/libmerrow.so]: the process runs in secure-execution mode and [/t/u] may be"
                    " written by another user.",)),
        case("symlink", "trace-symlink-unprivileged", trace="link", lines=(unable_to_open("/t/sticky/trace"),)),
        case("symlink", "trace-symlink-suid", privilege="suid", trace="link",
             lines=(ignored("KESTRO_TRACEFILE"),), absent=(unable_to_open("/t/sticky/trace"),)),
        case("fifo", "trace-fifo-unprivileged", trace="fifo", lines=(unable_to_open("/t/sticky/trace"),)),
        case("fifo", "trace-fifo-suid", privilege="suid", trace="fifo",
             lines=(ignored("KESTRO_TRACEFILE"),), absent=(unable_to_open("/t/sticky/trace"),)),
        # The caller swaps directories while the copy runs: the folder above a runtime directory, a
        # runtime directory beside a hard link to the copy with a link to root's, the folder of such
        # a hard link with a link to root's. Each privilege for the first, as a set-user-ID copy for
        # the others; only the runtime of /usr/share/velmar can run in the first.
        *[case("race-parent", f"race-parent-{privilege}", privilege=privilege) for privilege in PRIVILEGES[:3]],
        case("race-runtime-link", "race-runtime-link-suid", privilege="suid", root=None),
        case("race-bin-link", "race-bin-link-suid", privilege="suid", root=None),
        # Past 2038, with the runtime's files dated 2040 too: the trace stamp must carry the real
        # date, and the runtime must be found, on the 32-bit templates above all. Last, since it
        # moves the guest's clock.
        case("clock", "after-2038", patterns=(CLOCK_2040_BANNER,)),
    ]
    return cases


# --- the initramfs -------------------------------------------------------------------------------


class Initramfs:
    """A newc cpio archive built in memory: every entry root's, with the modes given."""

    def __init__(self):
        self.entries = {}

    def directory(self, path, mode=0o755):
        parts = Path(path).parts[1:]
        for i in range(1, len(parts) + 1):
            self.entries.setdefault("/".join(parts[:i]), (stat.S_IFDIR | mode, b"", 0))

    def file(self, path, data, mode=0o644):
        self.directory(str(Path(path).parent))
        self.entries[path.lstrip("/")] = (stat.S_IFREG | mode, data, 0)

    def symlink(self, path, target):
        self.directory(str(Path(path).parent))
        self.entries[path.lstrip("/")] = (stat.S_IFLNK | 0o777, target.encode(), 0)

    def device(self, path, major, minor, mode=0o600):
        self.directory(str(Path(path).parent))
        self.entries[path.lstrip("/")] = (stat.S_IFCHR | mode, b"", (major, minor))

    def from_tree(self, tree, path):
        """Copies path of a sysroot, and whatever its symbolic links lead to there."""
        source = Path(tree) / path.lstrip("/")
        if source.is_symlink():
            target = os.readlink(source)
            self.symlink(path, target)
            self.from_tree(tree, os.path.normpath(os.path.join(os.path.dirname(path), target)))
        elif source.is_file():
            self.file(path, source.read_bytes(), 0o755 if os.access(source, os.X_OK) else 0o644)
        else:
            raise FileNotFoundError(f"{source} is missing")

    def write(self, destination):
        out = bytearray()

        def pad():
            out.extend(b"\0" * (-len(out) % 4))

        def entry(number, name, mode, data, device):
            name = name.encode() + b"\0"
            major, minor = device or (0, 0)
            fields = [number, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0, major, minor,
                      len(name), 0]
            out.extend(b"070701" + b"".join(b"%08x" % field for field in fields) + name)
            pad()
            out.extend(data)
            pad()

        for number, (name, (mode, data, device)) in enumerate(sorted(self.entries.items()), start=1):
            entry(number, name, mode, data, device)
        entry(0, "TRAILER!!!", 0, b"", None)
        Path(destination).write_bytes(bytes(out))


# --- the trees -----------------------------------------------------------------------------------


class Missing(Exception):
    """Something the run needs was not built or fetched."""


def first_file(*candidates):
    for candidate in candidates:
        if candidate.is_file():
            return candidate
    raise Missing(" or ".join(str(c) for c in candidates) + " is missing")


def sysroot(tree, target):
    """The userland the tree built its template against, as its cache names it: the glibc tree's
    own sysroot, or the musl one."""
    variable = "TARVIN_OLD_SYSROOT" if target.libc == "glibc" else "TARVIN_MUSL_SYSROOT"
    cache = tree / "CMakeCache.txt"
    found = re.search(rf"^{variable}:PATH=(.*)$", cache.read_text(), re.M) if cache.is_file() else None
    if not found or not (Path(found.group(1)) / ".tarvin-sysroot").is_file():
        raise Missing(f"{cache} names no finished sysroot in {variable}")
    return Path(found.group(1))


def compiler(triple):
    name = f"{triple}-gcc"
    if shutil.which(name) is None:
        raise Missing(f"{name} is not installed")
    return name


def multiarch(triple):
    """Debian's directory of the triple's libraries below /lib: i386-linux-gnu for i686-linux-gnu."""
    return subprocess.run([compiler(triple), "-print-multiarch"], check=True, capture_output=True,
                          text=True).stdout.strip()


def compile_helper(triple, destination):
    # A static program is mapped by the kernel, which needs its segments aligned to the page size:
    # 64 KiB serves every guest.
    flags = ["-static", "-O2", "-std=gnu11", "-Wall", "-Wextra", "-Werror", "-Wl,-z,max-page-size=65536",
             "-D_TIME_BITS=64", "-D_FILE_OFFSET_BITS=64"]
    subprocess.run([compiler(triple), *flags, str(SOURCE_DIR / "tests" / "system" / "helper.c"), "-o",
                    str(destination)], check=True)


def assemble(kernel, targets, build_dir, cache, scratch):
    """The initramfs of one guest and its cases."""
    image = Initramfs()
    for path in ("/proc", "/sys", "/dev", "/t", "/etc", "/tmp", "/usr/share"):
        image.directory(path)
    # The kernel opens the console for init before anything could make the node.
    image.device("/dev/console", 5, 1)
    image.file("/bin/busybox", (cache / "busybox").read_bytes(), 0o755)
    image.symlink("/bin/sh", "busybox")
    image.file("/init", (SOURCE_DIR / "tests" / "system" / "init.sh").read_bytes(), 0o755)
    compile_helper(kernel.triple, scratch / "helper")
    image.file("/system/helper", (scratch / "helper").read_bytes(), 0o755)
    image.symlink("/system/helper-guest", "helper")
    cases = []
    for name in kernel.targets:
        target = targets[name]
        helper = helper_of(target, kernel)
        if f"system/helper-{helper}" not in image.entries:
            compile_helper(target.triple, scratch / f"helper-{helper}")
            image.file(f"/system/helper-{helper}", (scratch / f"helper-{helper}").read_bytes(), 0o755)
        tree = build_dir / target.preset
        template = first_file(tree / "stripped" / "tarvin", tree / "bin" / "tarvin")
        resolver = first_file(tree / "fixtures" / "startupinfo" / "libmerrow.so")
        bind = first_file(tree / "host" / "bin" / "tarvin-bind", build_dir / "native" / "bin" / "tarvin-bind",
                          SOURCE_DIR / "build" / "native" / "bin" / "tarvin-bind")
        for suffix, options in (("", []), ("-runtime-dir", ["--runtime-dir", "../runtime"])):
            copy = scratch / f"app-{name}{suffix}"
            subprocess.run([str(bind), str(template), str(copy), "--app", "app.dll", *options], check=True,
                           capture_output=True)
            image.file(f"/system/{name}/app{suffix}", copy.read_bytes(), 0o755)
        image.file(f"/system/{name}/libmerrow.so", resolver.read_bytes(), 0o755)
        root = sysroot(tree, target)
        callers = first_file(tree / "fixtures" / "plain" / "libmerrow.so")
        image.file(f"/system/{name}/libcaller.so", callers.read_bytes(), 0o755)
        if target.libc == "glibc":
            lib = f"/lib/{multiarch(target.triple)}"
            for library in (target.interpreter, f"{lib}/libc.so.6", f"{lib}/libdl.so.2"):
                image.from_tree(root, library)
        else:
            image.from_tree(root, target.interpreter)
        cases += cases_of(target, kernel)
    names = [case.target.name + " " + case.name for case in cases]
    assert len(names) == len(set(names)), "two cases of one template share a name"
    image.file("/system/cases", "".join(case.line() + "\n" for case in cases).encode())
    image.write(scratch / "initramfs.cpio")
    return cases


# --- booting -------------------------------------------------------------------------------------


def qemu_command(kernel, cache, scratch, kvm, probe=False):
    accel = ["-accel", "kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
    machine = list(kernel.machine)
    if kvm:
        machine = machine[:2]
    append = f"console={kernel.console} loglevel=1 panic=-1 rdinit=/init" + (" tarvin.probe" if probe else "")
    firmware = ["-bios", kernel.firmware] if kernel.firmware else []
    return [kernel.qemu, *machine, *firmware, *accel, "-m", "1024", "-smp", "1", "-nodefaults", "-no-user-config",
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
            "-kernel", str(cache / "vmlinuz"), "-initrd", str(scratch / "initramfs.cpio"), "-append", append]


def boot(command, timeout):
    """(exit status or None when it ran out of time, console text, qemu's standard error)."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        console = done.stdout.decode(errors="replace").replace("\r", "")
        return done.returncode, console, done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as expired:
        out = (expired.stdout or b"").decode(errors="replace").replace("\r", "")
        return None, out, (expired.stderr or b"").decode(errors="replace")


def kvm_works(kernel, cache, scratch):
    """Whether this guest can use KVM: a probe boot must reach the guest's init and power off."""
    if HOST_MACHINE != kernel.triple or not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    # A working KVM boots this guest in a second or two; a broken one may hang until the timeout.
    status, console, _ = boot(qemu_command(kernel, cache, scratch, kvm=True, probe=True), 15)
    return status == 0 and "@@probe" in console


RESULT = re.compile(r"^@@case (\S+) (\S+) (.*)$")


def parse_console(console):
    """The result lines of the console: {case name: Outcome}, in the guest's order."""
    outcomes = {}
    for line in console.splitlines():
        m = RESULT.match(line)
        if not m:
            continue
        fields = dict(field.split("=", 1) for field in m.group(3).split())

        def unpacked(key):
            value = fields.get(key, "-")
            return b"" if value == "-" else gzip.decompress(base64.b64decode(value))

        try:
            outcome = Outcome(fields.get("status", "?"), fields.get("app", "-"), unpacked("record"), unpacked("stderr"),
                              unpacked("stdout"), fields.get("trace", "?"), fields.get("secret", "?"))
        except (ValueError, OSError, EOFError):
            # A line the console cut or mangled.
            outcome = Outcome("unreadable-result-line", "-", b"", b"", b"", "?", "?")
        outcomes[(m.group(1), m.group(2))] = outcome
    return outcomes


@dataclasses.dataclass
class Report:
    kernel: str
    lines: list = dataclasses.field(default_factory=list)
    passed: int = 0
    failed: int = 0
    skipped: str = ""


def run_kernel(kernel, targets, build_dir, timeout, keep, cores):
    report = Report(kernel.name)
    if shutil.which(kernel.qemu) is None:
        report.skipped = f"{kernel.qemu} is not installed (Debian's qemu-system-arm, -x86, -ppc or -misc)"
        return report
    if kernel.firmware and not Path(kernel.firmware).is_file():
        report.skipped = f"the firmware {kernel.firmware} is missing (Debian's opensbi)"
        return report
    cache = SOURCE_DIR / "build" / "system" / kernel.name
    fetch = subprocess.run([str(SOURCE_DIR / "tests" / "system" / "fetch.sh"), kernel.name, str(cache)],
                           capture_output=True, text=True)
    if fetch.returncode != 0:
        report.failed += 1
        report.lines.append(f"FAIL {kernel.name}: fetching the kernel failed:\n{fetch.stdout}{fetch.stderr}")
        return report
    (SOURCE_DIR / "build" / "system").mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix=f"run-{kernel.name}-", dir=SOURCE_DIR / "build" / "system"))
    try:
        cases = assemble(kernel, targets, build_dir, cache, scratch)
    except (Missing, subprocess.CalledProcessError) as error:
        report.failed += 1
        detail = getattr(error, "stderr", None)
        report.lines.append(f"FAIL {kernel.name}: {error}" + (f": {detail.decode(errors='replace')}" if detail else ""))
        return report
    kvm = kvm_works(kernel, cache, scratch)
    with cores:
        started = time.monotonic()
        status, console, qemu_stderr = boot(qemu_command(kernel, cache, scratch, kvm), timeout)
        elapsed = time.monotonic() - started
    (scratch / "console.log").write_text(console)
    if status not in (0, None) and "@@guest" not in console:
        # qemu itself did not start (no such machine, no memory, a sandbox that forbids it).
        report.skipped = f"{kernel.qemu} could not start: {qemu_stderr.strip().splitlines()[-1:] or status}"
        shutil.rmtree(scratch, ignore_errors=True)
        return report
    guest = re.search(r"^@@guest (.*)$", console, re.M)
    report.lines.append(f"guest {kernel.name}: {guest.group(1) if guest else 'no guest line'}, "
                        f"{'KVM' if kvm else 'TCG'}, {elapsed:.0f} s")
    outcomes = parse_console(console)
    for case in cases:
        outcome = outcomes.get((case.target.name, case.name))
        label = f"{kernel.name} {case.target.name} {case.name}"
        if outcome is None:
            faults = ["no result: the guest " + ("ran out of time" if status is None else "stopped before it")]
        else:
            faults = case.problems(outcome, kernel)
        if faults:
            report.failed += 1
            report.lines.append(f"FAIL {label}: " + "; ".join(faults))
        else:
            report.passed += 1
            report.lines.append(f"PASS {label}")
    if status is None:
        report.failed += 1
        report.lines.append(f"FAIL {kernel.name}: the guest did not power off within {timeout} s")
    elif "@@done" not in console:
        report.failed += 1
        report.lines.append(f"FAIL {kernel.name}: the guest stopped before its last case (status {status})")
    if report.failed or keep:
        report.lines.append(f"  console and initramfs kept in {scratch}")
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    return report


def require_all():
    return os.environ.get("CI") == "true" or os.environ.get("TARVIN_REQUIRE_ALL") == "1"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=SOURCE_DIR / "build",
                        help="where the trees are (build/<preset>), default build/ of the checkout")
    parser.add_argument("--timeout", type=int, default=int(os.environ.get("TARVIN_SYSTEM_TIMEOUT", "600")),
                        help="seconds a guest may take from start to power-off (default 600)")
    parser.add_argument("--keep", action="store_true", help="keep each guest's console and initramfs")
    parser.add_argument("kernels", nargs="*", metavar="KERNEL", help=f"of {', '.join(KERNELS)} (default: all)")
    args = parser.parse_args()
    unknown = [name for name in args.kernels if name not in KERNELS]
    if unknown:
        parser.error(f"unknown kernel {', '.join(unknown)}; the kernels are {', '.join(KERNELS)}")
    kernels = [KERNELS[name] for name in args.kernels or KERNELS]
    targets = read_targets()
    build_dir = args.build_dir.resolve()
    # Each guest keeps one core busy, and one that shares its core with others may run out of time:
    # the guests take turns at the cores this process may use. Fetching, building the initramfs and
    # probing KVM (which may hang idle until its time-out) wait for no core, so they overlap.
    cores = threading.BoundedSemaphore(len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(len(kernels)) as pool:
        reports = list(pool.map(lambda k: run_kernel(k, targets, build_dir, args.timeout, args.keep, cores),
                                kernels))
    passed = sum(r.passed for r in reports)
    failed = sum(r.failed for r in reports)
    skipped = [r for r in reports if r.skipped]
    for report in reports:
        for line in report.lines:
            print(line)
        if report.skipped:
            print(f"SKIP {report.kernel}: {report.skipped}")
    if skipped and require_all():
        failed += len(skipped)
        print("system-test: a skip fails the run with CI=true or TARVIN_REQUIRE_ALL=1")
    print(f"{passed} passed, {failed} failed" + (f", {len(skipped)} skipped" if skipped and not require_all() else ""))
    if failed:
        return 1
    return SKIPPED_STATUS if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
