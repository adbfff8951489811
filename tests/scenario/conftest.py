"""Harness of the scenario tests: binds real copies of the built launcher, lays out application
folders and runtime roots with the fake resolver libraries, and runs the copies from an empty
environment, natively or under qemu, depending on the tree and userland that ctest runs.

The tree is named by the environment that tests/scenario/CMakeLists.txt passes: TARVIN_TARGET
(linux-arm, linux-arm64, linux-x64, linux-musl-arm, linux-musl-arm64, linux-musl-x64), TARVIN_ARCH
(its architecture name: arm, arm64, x64), TARVIN_LIBC (glibc or musl), TARVIN_TREE (host: the host
build, with sanitizers or under valgrind; template: a template built against Debian 11's glibc or
musl), TARVIN_LAUNCHER (the unbound template), TARVIN_BIND, TARVIN_FIXTURES (the fake resolvers),
TARVIN_EMULATOR and TARVIN_QEMU_LD_PREFIX (the qemu and userland that run the copies; both empty to
run them directly), TARVIN_COMMIT, and TARVIN_MEMCHECK=1 for a host tree without sanitizers, whose
runs then go through valgrind. Without them (pytest started by hand) every test that needs the
launcher is skipped; with them, anything the tree should have built and does not is an error, never
a skip.

A test that this machine cannot run (no private mount namespace, not root) calls
skip_for_environment(): ctest then shows its file as skipped (status 77), and with CI=true or
TARVIN_REQUIRE_ALL=1 the file fails instead, since such a machine cannot vouch for the suite.

Everything the architecture name decides (the root variable, the install-location file, the
runtime identifier's suffix, the download link and the "Architecture:" line) is derived here from
TARVIN_ARCH, so every test file runs unchanged on every target.

Typical use:

    def test_something(tarvin):
        app = tarvin.app_dir()                      # tmp_path/app holding app.dll
        exe = tarvin.bind(app, "app.dll")           # tmp_path/app/app, bound to app.dll
        tarvin.place_resolver(app, "startupinfo")   # a self-contained layout
        result = tarvin.run(exe, "arg")
        assert result.returncode == 0
        result.assert_stderr()                      # nothing on standard error
        assert result.entry_calls[0]["entry"] == "merrow_main_startupinfo"
"""

import dataclasses
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]

HOST_VERSION = "6.0.16"
PROGRAM_NAME = "tarvin"

# Outside ctest nothing runs, but the modules still import: any name will do there.
ARCH = os.environ.get("TARVIN_ARCH") or "arm"
ARCH_ROOT = "VELMAR_ROOT_" + ARCH.upper()
ARCH_LOCATION_FILE = "install_location_" + ARCH
RID_SUFFIX = "-" + ARCH

DOWNLOAD_LINK_BASE = "https://go.velmar.net/velmar-core-applaunch?missing_runtime=true&arch=" + ARCH + "&rid="
APP_LAUNCH_FAILED_LINK = "https://go.velmar.net/velmar/app-launch-failed"
PREREQUISITES_LINK = "https://go.velmar.net/fwlink/?linkid=2063370"

# Low eight bits of the launcher's own status codes, as a parent process sees them.
RESOLVER_LOAD_FAILED = 130
RESOLVER_NOT_FOUND = 131
RESOLVER_ENTRY_MISSING = 132
OWN_PATH_UNRESOLVED = 133
EXE_NOT_BOUND = 149
NEWER_RUNTIME_NEEDED = 150
APP_NOT_FOUND = 154
BUNDLE_TRUNCATED = 160

SLOT_SIZE = 1025
BUNDLE_SIGNATURE = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
TEST_ONLY_MARKER = b"7cb4fe48-683b-47d1-83a0-2ec09ffa0547\0"
RUN_TIMEOUT = 60  # seconds; only a guard against a hung launcher, never a measurement

FAKE_RESOLVER_VARIANTS = ("all", "startupinfo", "startupinfo-only", "plain", "bundle", "startupinfo-plain", "none")
# Besides the variants: "rejected" (an empty file) and "foreign" (a resolver for another
# architecture), both of which the loader refuses.
REFUSED_RESOLVERS = ("rejected", "foreign")
SETTER = "merrow_set_error_writer"


def _placeholder():
    """The unbound placeholder, as the launcher's slot layout defines it (its value is ours to choose)."""
    header = (SOURCE_DIR / "copy" / "slot_layout.h").read_text()
    halves = [re.search(r'#define TARVIN_PLACEHOLDER_%s_HALF "([0-9a-f]{32})"' % which, header) for which in ("FIRST", "SECOND")]
    assert all(halves), "slot_layout.h no longer defines the two placeholder halves"
    return (halves[0].group(1) + halves[1].group(1)).encode()


PLACEHOLDER = _placeholder()


# --- skips and missing prerequisites --------------------------------------------------------------

ENVIRONMENT_SKIP = "environment: "
SKIPPED_STATUS = 77  # SKIP_RETURN_CODE of every scenario test in tests/scenario/CMakeLists.txt


def skip_for_environment(reason):
    """Skips a test that this machine cannot run; see the module text for how that is reported."""
    pytest.skip(ENVIRONMENT_SKIP + reason)


def missing_prerequisite(reason):
    """Fails a test whose tree lacks something it should have built or installed."""
    pytest.fail(reason, pytrace=False)


def require_all():
    return os.environ.get("CI") == "true" or os.environ.get("TARVIN_REQUIRE_ALL") == "1"


def _skip_reason(report):
    longrepr = report.longrepr
    reason = longrepr[2] if isinstance(longrepr, tuple) and len(longrepr) == 3 else str(longrepr)
    return reason.removeprefix("Skipped: ")


def _outcomes(stats):
    """The reasons of the environment skips, the reasons of all skips, and how many tests ran."""
    skipped = [_skip_reason(r) for r in stats.get("skipped", [])]
    environment = [reason for reason in skipped if ENVIRONMENT_SKIP in reason]
    ran = sum(len(stats.get(key, [])) for key in ("passed", "failed", "error", "xfailed", "xpassed"))
    return environment, skipped, ran


def pytest_sessionfinish(session, exitstatus):
    """A file that skipped for the machine's sake, or ran nothing at all, is not a pass."""
    if exitstatus != 0:
        return
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    environment, skipped, ran = _outcomes(reporter.stats if reporter is not None else {})
    if environment and require_all():
        session.exitstatus = 1
    elif environment or (skipped and not ran):
        session.exitstatus = SKIPPED_STATUS


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    environment, _, _ = _outcomes(terminalreporter.stats)
    if not environment:
        return
    verdict = "FAILED: every test must run here (CI=true or TARVIN_REQUIRE_ALL=1)" if require_all() else "skipped"
    for reason in sorted(set(environment)):
        terminalreporter.write_line(f"{verdict}: {reason}")


# --- texts the launcher prints ---------------------------------------------------------------------


def as_bytes(text):
    """A str (a path, a message) as the bytes the launcher prints; bytes pass through."""
    return text if isinstance(text, bytes) else os.fsencode(str(text))


def download_link(rid):
    """The download link of the missing-runtime message and the upgrade notice, for a runtime identifier."""
    return as_bytes(DOWNLOAD_LINK_BASE) + as_bytes(rid)


def upgrade_notice_lines(rid):
    """The three lines of the notice that a newer runtime is needed."""
    return [
        b"  _ To run this application, you need to install a newer version of Velmar Core.",
        b"",
        b"  - " + download_link(rid) + b"&tarvin_version=" + HOST_VERSION.encode(),
    ]


def missing_runtime_lines(own_path, rid):
    """The twelve lines of the message printed when no runtime is found anywhere."""
    return [
        b"You must install Velmar to run this application.",
        b"",
        b"App: " + as_bytes(own_path),
        b"Architecture: " + ARCH.encode(),
        b"Tarvin version: " + HOST_VERSION.encode(),
        b"Velmar location: Not found",
        b"",
        b"Learn about runtime installation:",
        APP_LAUNCH_FAILED_LINK.encode(),
        b"",
        b"Download the Velmar runtime:",
        download_link(rid) + b"&tarvin_version=" + HOST_VERSION.encode(),
    ]


def load_failure_lines(resolver_path, loader_message):
    """The four lines printed when the loader refuses a resolver library that was found, with the
    loader's own message (Tarvin.loader_says)."""
    path = as_bytes(resolver_path)
    return [
        b"Failed to load " + path + b", error: " + as_bytes(loader_message),
        b"The library libmerrow.so was found, but loading it from " + path + b" failed",
        b"  - Installing Velmar prerequisites might help resolve this problem.",
        b"     " + PREREQUISITES_LINK.encode(),
    ]


def split_lines(data):
    """Output split on newlines, the empty piece after a final newline removed."""
    pieces = data.split(b"\n")
    if pieces and pieces[-1] == b"":
        pieces.pop()
    return pieces


def read_lines(path):
    """The lines of a file (a trace file, say), or None when it does not exist."""
    path = Path(path)
    return split_lines(path.read_bytes()) if path.exists() else None


# --- the fake resolver's record --------------------------------------------------------------------


def parse_record(data):
    """The calls recorded by the fake resolver, as dicts: entry (str), argc, argv, host, root, app,
    offset, writer ("set" or None); texts are bytes, null pointers None."""
    calls = []
    position = 0
    while position < len(data):
        space = data.index(b" ", position)
        key = data[position:space].decode()
        if data.startswith(b"null\n", space + 1):
            value = None
            position = space + 6
        else:
            colon = data.index(b":", space)
            length = int(data[space + 1:colon])
            value = data[colon + 1:colon + 1 + length]
            assert len(value) == length and data[colon + 1 + length:colon + 2 + length] == b"\n", "truncated record"
            position = colon + 2 + length
        if key == "entry":
            calls.append({"entry": value.decode()})
            continue
        assert calls, "record does not begin with an entry field"
        call = calls[-1]
        if key == "arg":
            call.setdefault("argv", []).append(value)
        elif key in ("argc", "offset"):
            call[key] = int(value)
        elif key == "writer":
            call[key] = None if value is None else value.decode()
        else:
            call[key] = value
    for call in calls:
        if "argc" in call:
            call.setdefault("argv", [])
            assert len(call["argv"]) == call["argc"], "argc does not match the arguments recorded"
    return calls


# --- patching copies -------------------------------------------------------------------------------


def _patch_unique(path, needle, offset, replacement):
    data = bytearray(Path(path).read_bytes())
    count = data.count(needle)
    assert count == 1, f"{needle!r} stands {count} times in {path}, expected once"
    start = data.index(needle) + offset
    data[start:start + len(replacement)] = replacement
    Path(path).write_bytes(bytes(data))


def enable_test_overrides(copy_path):
    """Switches on the test-only variables in a copy of the launcher by patching its marker's first byte."""
    _patch_unique(copy_path, TEST_ONLY_MARKER, 0, b"T")


RECORD_SIGNATURE = bytes.fromhex("dfdfad90a6a86b056f52f307b0e70fd63f48601d0188e3c556f736fe0c191e1d")
RECORD_SEARCH_AT = 40  # the policy's places, from the record's signature (copy/slot_layout.h)
RECORD_RUNTIME_DIR_AT = 120  # its runtime directory, up to 255 bytes and a NUL


def write_record(copy_path, at, data):
    """Writes data into a bound copy's record, at byte at from its signature, as a hand would."""
    _patch_unique(copy_path, RECORD_SIGNATURE, at, data)


def write_bundle_offset(copy_path, offset):
    """Writes the 64-bit little-endian bundle offset just before the bundle signature of a copy."""
    _patch_unique(copy_path, BUNDLE_SIGNATURE, -8, offset.to_bytes(8, "little"))


def write_slot(copy_path, text):
    """Writes the binding slot of an unbound copy directly (text, then NULs up to its last byte)."""
    text = as_bytes(text)
    assert len(text) < SLOT_SIZE
    _patch_unique(copy_path, PLACEHOLDER, 0, text + bytes(SLOT_SIZE - len(text)))


# --- the tree under test ---------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Build:
    """What ctest's environment names: the target, the template, the tools and the fixtures."""

    target: str
    arch: str
    host_tree: bool
    launcher: Path
    bind: Path
    fixtures: Path
    emulator: str
    qemu_prefix: str
    commit: str
    memcheck: bool

    @property
    def native(self):
        """A host build, whose runs are checked by the sanitizers or valgrind."""
        return self.host_tree

    def emulated(self, program):
        """The command prefix that runs program on this userland: qemu with its prefix, or nothing."""
        if not self.emulator:
            return [as_bytes(program)]
        return [as_bytes(shutil.which(self.emulator)), b"-L", as_bytes(self.qemu_prefix), as_bytes(program)]


def _read_build():
    """The tree under test and None, or None and why it cannot be used."""
    env = os.environ
    build = Build(env["TARVIN_TARGET"], env["TARVIN_ARCH"], env["TARVIN_TREE"] == "host", Path(env["TARVIN_LAUNCHER"]),
                  Path(env["TARVIN_BIND"]), Path(env["TARVIN_FIXTURES"]), env.get("TARVIN_EMULATOR", ""),
                  env.get("TARVIN_QEMU_LD_PREFIX", ""), env["TARVIN_COMMIT"],
                  env["TARVIN_TREE"] == "host" and env.get("TARVIN_MEMCHECK") == "1")
    if env["TARVIN_TREE"] not in ("host", "template"):
        return None, f"TARVIN_TREE={env['TARVIN_TREE']} is neither host nor template"
    if build.arch != ARCH:
        return None, f"TARVIN_ARCH changed from {ARCH} to {build.arch} after the tests were imported"
    if build.emulator and not build.qemu_prefix:
        return None, f"TARVIN_QEMU_LD_PREFIX is unset for {build.emulator}"
    if build.emulator and shutil.which(build.emulator) is None:
        return None, f"{build.emulator} is not installed"
    if build.memcheck and shutil.which("valgrind") is None:
        return None, "TARVIN_MEMCHECK=1 but valgrind is not installed"
    for path, what in ((build.launcher, "launcher template"), (build.bind, "tarvin-bind")):
        if not path.is_file():
            return None, f"the {what} {path} is not built"
    for variant in FAKE_RESOLVER_VARIANTS + REFUSED_RESOLVERS:
        if not (build.fixtures / variant / "libmerrow.so").is_file():
            return None, f"the fake resolver {variant} is not built under {build.fixtures}"
    if not (build.fixtures / "loader_probe").is_file():
        return None, f"the loader probe is not built under {build.fixtures}"
    return build, None


def not_run_by_ctest():
    """Skips a test when pytest was started by hand, outside a tree's ctest environment."""
    names = ("TARVIN_TARGET", "TARVIN_ARCH", "TARVIN_TREE", "TARVIN_LAUNCHER", "TARVIN_BIND", "TARVIN_FIXTURES",
             "TARVIN_COMMIT")
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        pytest.skip("not run by ctest: " + ", ".join(missing) + " unset (run ctest -R scenario in a build tree)")


@pytest.fixture(scope="session")
def build():
    """The tree under test; skips the test outside ctest, fails it when the tree lacks something."""
    not_run_by_ctest()
    found, reason = _read_build()
    if found is None:
        missing_prerequisite(reason)
    return found


# --- running ---------------------------------------------------------------------------------------


@dataclasses.dataclass
class Result:
    """One run of a copy: exit status (low eight bits), both streams, and what the fake resolver got."""

    command: list
    returncode: int
    stdout: bytes
    stderr: bytes
    calls: list

    @property
    def lines(self):
        """Standard error split into lines."""
        return split_lines(self.stderr)

    @property
    def entry_calls(self):
        """The recorded entry-point calls, without the error-writer setter's."""
        return [call for call in self.calls if call["entry"] != SETTER]

    @property
    def setter_calls(self):
        """The recorded calls of merrow_set_error_writer."""
        return [call for call in self.calls if call["entry"] == SETTER]

    def assert_stderr(self, *lines):
        """Standard error is exactly these lines (str or bytes), each ended by a newline."""
        expected = [as_bytes(line) for line in lines]
        assert self.lines == expected
        assert self.stderr == b"".join(line + b"\n" for line in expected)


# Reports of the sanitizers (native ASan + UBSan tree) or of valgrind (TARVIN_MEMCHECK): any of
# them fails the test, whatever the test itself expects.
CHECKER_REPORT = re.compile(rb"(^|\n)==\d+==|: runtime error: |SUMMARY: \w*Sanitizer")
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:halt_on_error=1",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
MEMCHECK = ["--quiet", "--error-exitcode=97", "--leak-check=full", "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect"]


class Tarvin:
    """One test's workshop: builds folders in its tmp_path, binds copies, and runs them. With a
    signing key, every copy it binds is signed as well (TARVIN_SIGN_COPIES=1)."""

    def __init__(self, build, tmp_path, signing_key=None):
        self.build = build
        self.tmp = tmp_path
        self.signing_key = signing_key
        self._runs = 0

    def app_dir(self, name="app", files=("app.dll",)):
        """A folder tmp_path/name holding the given (empty) files, created with their parents."""
        directory = self.tmp / name
        directory.mkdir(parents=True, exist_ok=True)
        for file in files:
            (directory / file).parent.mkdir(parents=True, exist_ok=True)
            (directory / file).write_bytes(b"")
        return directory

    def copy_template(self, destination):
        """An unbound copy of the launcher template at destination."""
        destination = Path(destination)
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.build.launcher, destination)
        return destination

    def bind(self, app_dir, name, bundle=None, bundle_offset=None, exe="app", options=()):
        """A copy app_dir/exe bound with the real tarvin-bind to name (str or bytes), optionally a bundle,
        or recording bundle_offset, and with further options of tarvin-bind (["--search", "app"]). An
        absolute name and the offset, which the launcher must take whatever they are, are written
        into the copy directly: tarvin-bind refuses an absolute name and any offset where no bundle
        can begin."""
        output = Path(app_dir) / exe
        if as_bytes(name).startswith(b"/"):
            # tarvin-bind refuses an absolute name, which the launcher still has to take as it stands.
            write_slot(self.copy_template(output), name)
            return output
        command = [str(self.build.bind), str(self.build.launcher), str(output), "--app", name]
        if bundle is not None:
            command += ["--bundle", str(bundle)]
        command += [str(option) for option in options]
        if self.signing_key is not None:
            command += ["--sign-key", str(self.signing_key)]
        done = subprocess.run(command, capture_output=True, timeout=RUN_TIMEOUT)
        if done.returncode != 0:
            pytest.fail(f"tarvin-bind failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        if bundle_offset is not None:
            write_bundle_offset(output, bundle_offset)
        return output

    def place_resolver(self, directory, variant):
        """Copies the fake resolver of a variant (or one the loader refuses) to directory/libmerrow.so."""
        directory = Path(directory)
        directory.mkdir(parents=True, exist_ok=True)
        target = directory / "libmerrow.so"
        shutil.copy2(self.build.fixtures / variant / "libmerrow.so", target)
        return target

    def runtime_root(self, root, versions):
        """A runtime root with host/fxr/<version>/libmerrow.so for each version: variant (None: empty folder)."""
        root = Path(root)
        fxr = root / "host" / "fxr"
        fxr.mkdir(parents=True, exist_ok=True)
        for version, variant in versions.items():
            (fxr / version).mkdir(parents=True, exist_ok=True)
            if variant is not None:
                self.place_resolver(fxr / version, variant)
        return root

    def command(self, exe, *args, program=None, memcheck=True, emulator=None):
        """The command line that starts a copy, through program (a relative path, a symlink) if given,
        which is then also the argv[0] that the launcher sees. memcheck=False starts the copy itself
        even in the release tree: under valgrind a set-user-ID bit or a file capability has no effect.
        emulator, a command prefix, starts the copy in place of this userland's own emulator."""
        program = os.fsdecode(program) if program is not None else str(exe)
        if emulator is not None:
            return [*[as_bytes(part) for part in emulator], as_bytes(program), *[as_bytes(arg) for arg in args]]
        if self.build.memcheck and memcheck:
            return [as_bytes(shutil.which("valgrind")), *[as_bytes(option) for option in MEMCHECK], as_bytes(program),
                    *[as_bytes(arg) for arg in args]]
        return self._on_userland(program, *args)

    def _on_userland(self, program, *args):
        """The command line that runs a program of this tree on its userland: directly, or under qemu."""
        return [*self.build.emulated(program), *[as_bytes(arg) for arg in args]]

    def _loader_probe(self, *args):
        done = subprocess.run(self._on_userland(self.build.fixtures / "loader_probe", *args), capture_output=True,
                              timeout=RUN_TIMEOUT)
        assert done.returncode == 0, f"the loader probe reported no error for {args!r}: {done.stderr!r}"
        return done.stdout

    def loader_says(self, library):
        """What this userland's dynamic loader says when it refuses to load library (the path as
        the launcher passes it): glibc's "PATH: file too short", musl's "Error loading shared library PATH: ..."."""
        return self._loader_probe("open", library)

    def symbol_lookup_says(self, library, name):
        """What this userland's dynamic loader says when library lacks the symbol name."""
        return self._loader_probe("symbol", library, name)

    def run(self, exe, *args, env=None, cwd=None, program=None, wrapper=(), memcheck=True, emulator=None,
            pass_fds=()):
        """Runs a copy from an empty environment plus env, and returns its Result.

        program is the path as typed (argv[0], relative to cwd if it is relative); wrapper is a
        command prefix such as the one of os_release(); memcheck and emulator as for command();
        pass_fds, descriptors the copy inherits. A crash or a sanitizer report fails the test.
        """
        self._runs += 1
        record = self.tmp / f"resolver-record-{self._runs}"
        child_env = dict(SANITIZER_ENV) if self.build.native else {}
        child_env["FAKE_RESOLVER_RECORD"] = str(record)
        for key, value in (env or {}).items():
            child_env[key] = value
        command = [*[as_bytes(part) for part in wrapper],
                   *self.command(exe, *args, program=program, memcheck=memcheck, emulator=emulator)]
        try:
            done = subprocess.run(command, env=child_env, cwd=cwd, capture_output=True, timeout=RUN_TIMEOUT,
                                  pass_fds=pass_fds)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the launcher did not finish within {RUN_TIMEOUT} s: {command[:6]!r}")
        if done.returncode < 0:
            pytest.fail(f"the launcher died of signal {-done.returncode}; stderr:\n"
                        + done.stderr.decode(errors="replace"))
        if self.build.native and CHECKER_REPORT.search(done.stderr):
            pytest.fail("sanitizer or valgrind report:\n" + done.stderr.decode(errors="replace"))
        calls = parse_record(record.read_bytes()) if record.exists() else []
        return Result(command, done.returncode, done.stdout, done.stderr, calls)


@pytest.fixture(scope="session")
def signing_key(tmp_path_factory):
    """With TARVIN_SIGN_COPIES=1, an Ed25519 key (made with ssh-keygen) that signs every copy the
    tests bind, so that the launch tests show a signed copy starting as an unsigned one does."""
    if os.environ.get("TARVIN_SIGN_COPIES") != "1":
        return None
    keygen = shutil.which("ssh-keygen")
    if keygen is None:
        missing_prerequisite("ssh-keygen is not installed (scripts/setup.sh installs openssh-client)")
    key = tmp_path_factory.mktemp("signing") / "key"
    subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-C", "scenario", "-f", str(key)], check=True,
                   timeout=RUN_TIMEOUT)
    return key


@pytest.fixture
def tarvin(build, tmp_path, signing_key):
    """A Tarvin workshop in this test's tmp_path."""
    return Tarvin(build, tmp_path, signing_key)


@pytest.fixture
def app(tarvin):
    """The commonest layout: tmp_path/app with app.dll and a copy app bound to it; returns (dir, copy)."""
    directory = tarvin.app_dir()
    return directory, tarvin.bind(directory, "app.dll")


# --- a private /etc/os-release ---------------------------------------------------------------------


_os_release_support = {}


def _mount_namespace_reason(probe_dir):
    """Why a private mount namespace cannot be had here, or None when it can."""
    if "reason" in _os_release_support:
        return _os_release_support["reason"]
    reason = None
    unshare, sh, mount = shutil.which("unshare"), shutil.which("sh"), shutil.which("mount")
    if os.geteuid() != 0:
        reason = "replacing /etc/os-release needs root (a private mount namespace)"
    elif not (unshare and sh and mount):
        reason = "unshare, sh or mount is missing"
    else:
        probe = Path(probe_dir) / "os-release-probe"
        probe.write_bytes(b"ID=probe\n")
        done = subprocess.run([unshare, "-m", sh, "-c", f'{mount} --bind "$0" /etc/os-release && cat /etc/os-release',
                               str(probe)], capture_output=True, timeout=RUN_TIMEOUT)
        if done.returncode != 0 or done.stdout != b"ID=probe\n":
            reason = "a private mount namespace is not available: " + done.stderr.decode(errors="replace").strip()
    _os_release_support["reason"] = reason
    return reason


@pytest.fixture
def os_release(build, tmp_path):
    """os_release(content) -> a run() wrapper under which /etc/os-release holds content (bytes or
    str), or is the file at a Path (a FIFO, a link to a device); skips the test where a private mount
    namespace cannot be made."""
    reason = _mount_namespace_reason(tmp_path)
    if reason:
        skip_for_environment(reason)

    def wrapper(content):
        release = content
        if not isinstance(content, Path):
            release = tmp_path / f"os-release-{len(list(tmp_path.glob('os-release-*')))}"
            release.write_bytes(as_bytes(content))
        # Under qemu -L, the guest's open of /etc/os-release reaches the prefix's copy first.
        targets = ["/etc/os-release"]
        if build.emulator and os.path.exists(os.path.join(build.qemu_prefix, "etc/os-release")):
            targets.append(os.path.join(build.qemu_prefix, "etc/os-release"))
        mounts = " && ".join(f'{shutil.which("mount")} --bind "$0" {target}' for target in targets)
        return [shutil.which("unshare"), "-m", shutil.which("sh"), "-c", mounts + ' && exec "$@"', str(release)]

    return wrapper


@pytest.fixture
def private_mounts(tmp_path):
    """private_mounts(script, path) -> a run() wrapper that runs a copy in a private mount namespace
    after the shell commands of script, in which "$0" is path (mount a tmpfs there, say); skips the
    test where a private mount namespace cannot be made."""
    reason = _mount_namespace_reason(tmp_path)
    if reason:
        skip_for_environment(reason)

    def wrapper(script, path):
        return [shutil.which("unshare"), "-m", shutil.which("sh"), "-c", script + ' && exec "$@"', str(path)]

    return wrapper


# --- keeping the scratch directory of a failing test only -----------------------------------------------


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """Gives each test file of each tree its own scratch root in the build tree, kept until that file
    runs again: pytest's shared default keeps only the last three runs, and ctest -j starts many."""
    build_dir = os.environ.get("TARVIN_BUILD_DIR")
    if config.option.basetemp or not build_dir or len(config.args) != 1:
        return
    userland = os.environ.get("TARVIN_USERLAND") or "host"
    signed = "-signed" if os.environ.get("TARVIN_SIGN_COPIES") == "1" else ""
    name = f"{Path(config.args[0]).stem}.{userland}{signed}"
    scratch = Path(build_dir) / "scenario-scratch"
    scratch.mkdir(exist_ok=True)  # pytest makes the root itself, but not its parent
    config.option.basetemp = str(scratch / name)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Names the scratch directory of a failed test in its report, and notes whether the test
    passed, for pytest_runtest_teardown."""
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.tarvin_failed = True
        if "tmp_path" in getattr(item, "funcargs", {}):
            report.sections.append(("scratch directory", str(item.funcargs["tmp_path"])))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item, nextitem):
    """Removes the scratch directory of a test that passed: only a failure's is worth keeping, and
    the trees of every file, tree and userland together would otherwise hold millions of files
    (a crowded host/fxr alone is 100,000) until each file runs again."""
    path = getattr(item, "funcargs", {}).get("tmp_path")
    yield
    if path is not None and not getattr(item, "tarvin_failed", False):
        shutil.rmtree(path, ignore_errors=True)


def remove_unless_failed(session, path):
    """For a session-wide fixture's teardown: removes path when no test of the session failed."""
    if session.testsfailed == 0:
        shutil.rmtree(path, ignore_errors=True)
