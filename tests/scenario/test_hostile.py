"""The launcher in a hostile environment: huge and strange environment values, install-location and
release files full of garbage, paths with odd bytes or at the kernel's length limit, a crowded or
booby-trapped runtime folder, trace files that cannot be written, closed standard descriptors and
command lines as large as exec allows. Every case must end with the exact messages and exit
status that the launcher documents, with nothing crashed, hung or reported by a checker.

Sizes. Linux refuses (E2BIG) to exec a program with any single argument or environment string
("NAME=value") longer than MAX_ARG_STRLEN, 32 pages = 131072 bytes counting its NUL, so a value
of 1 MiB cannot reach a launcher through exec at all (tried: execve fails before the launcher
runs). Where a value "of 1 MiB" would be the natural case, the largest one that exec lets through
is used instead: 131072 - len(NAME) - 2 bytes. Files have no such limit, so install-location and
release files do get lines of a full MiB.
"""

import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
from contextlib import contextmanager
from pathlib import Path

import pytest

import conftest
from conftest import (
    ARCH_LOCATION_FILE,
    ARCH_ROOT,
    RID_SUFFIX,
    APP_NOT_FOUND,
    CHECKER_REPORT,
    HOST_VERSION,
    NEWER_RUNTIME_NEEDED,
    OWN_PATH_UNRESOLVED,
    PROGRAM_NAME,
    RESOLVER_LOAD_FAILED,
    RESOLVER_NOT_FOUND,
    SANITIZER_ENV,
    Result,
    as_bytes,
    load_failure_lines,
    parse_record,
    read_lines,
    remove_unless_failed,
    upgrade_notice_lines,
)
from hostile_layouts import (
    LIBRARY_IN_ROOT,
    PATH_MAX,
    canon,
    deep_copy,
    deep_root,
    isolated,
    isolation_env,
    missing_runtime,
)

MAX_ARG_STRLEN = 131072
MIB = 1 << 20
# Large cases (128 KiB values, 1 MiB lines, 100,000 entries) are slow under qemu; only a hung
# launcher should ever reach this.
HANG_GUARD = 120
# For the small cases that are known to block; a healthy launch of them takes well under a second.
SMALL_CASE_HANG_GUARD = 20
# How much of a configuration file the launcher reads at most.
READ_LIMIT = 4 * MIB


@pytest.fixture(autouse=True)
def generous_hang_guard(monkeypatch):
    monkeypatch.setattr(conftest, "RUN_TIMEOUT", HANG_GUARD)


def largest_value(name):
    """The longest value of variable name that exec passes on: "NAME=" + value + NUL."""
    return MAX_ARG_STRLEN - len(name) - 2


def hostile(length, slashes=False):
    """length bytes of printf directives, bytes above 0x7f, newlines and blanks (never a NUL), with
    a '/' now and then when slashes is set."""
    piece = b"%s%n%x%p%%\xff\xfe\xe9\n \t" + (b"/" if slashes else b"")
    return (piece * (length // len(piece) + 1))[:length]


def lines_bytes(*lines):
    """The bytes of these lines, each ended by a newline: what one trace_error call of a text that
    itself holds newlines prints, too."""
    return b"".join(as_bytes(line) + b"\n" for line in lines)


def assert_same_bytes(actual, expected, what="standard error"):
    """Equality of (possibly huge) byte strings, reported as the first difference and its context
    instead of a diff of megabytes."""
    if actual == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b), min(len(actual), len(expected)))
    pytest.fail(f"{what} differs at byte {at} (got {len(actual)} bytes, expected {len(expected)}):\n"
                f"  got:      {actual[max(0, at - 120):at + 120]!r}\n"
                f"  expected: {expected[max(0, at - 120):at + 120]!r}")


def assert_stderr(result, *lines):
    assert_same_bytes(result.stderr, lines_bytes(*lines))


def only_call(result):
    assert len(result.entry_calls) == 1, [call["entry"] for call in result.calls]
    return result.entry_calls[0]


# A sanitizer runtime that cannot read its own executable's name (a path beyond PATH_MAX) says
# so before any of its options apply; that is its own limitation, not a fault of the launcher.
SANITIZER_NAME_WARNING = re.compile(rb"==\d+==WARNING: reading executable name failed with errno 36, "
                                    rb"some stack frames may not be symbolized\n")


def run_checked(tarvin, exe, *args, env=None, cwd=None, program=None, closed=(), forgive_name_warning=False,
                hang_guard=HANG_GUARD, wrapper=()):
    """Runs a copy as tarvin.run does, for what tarvin.run cannot do: start it with some of its
    standard descriptors closed (the checkers then report into files, which must stay empty), or
    forgive the sanitizer's warning about its own executable name."""
    record = tarvin.tmp / f"checked-record-{len(list(tarvin.tmp.glob('checked-record-*')))}"
    logs = Path(tempfile.mkdtemp(prefix="checker-logs-", dir=tarvin.tmp))
    child_env = dict(SANITIZER_ENV) if tarvin.build.native else {}
    if closed and tarvin.build.native:
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            child_env[key] += f":log_path={logs}/{key.split('_')[0].lower()}"
    child_env["FAKE_RESOLVER_RECORD"] = str(record)
    child_env.update(env or {})
    command = [*[as_bytes(part) for part in wrapper], *tarvin.command(exe, *args, program=program)]
    valgrind_log = None
    if tarvin.build.memcheck and closed:
        # Not --log-file: valgrind would open it on the lowest free descriptor, 2, and leave it
        # there for the launcher to find open.
        valgrind_log = os.open(logs / "valgrind", os.O_WRONLY | os.O_CREAT, 0o644)
        command.insert(len(wrapper) + 1, b"--log-fd=%d" % valgrind_log)

    def close_descriptors():
        for fd in closed:
            os.close(fd)

    try:
        done = subprocess.run(command, env=child_env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              preexec_fn=close_descriptors if closed else None, timeout=hang_guard,
                              pass_fds=() if valgrind_log is None else (valgrind_log,))
    except subprocess.TimeoutExpired:
        pytest.fail(f"the launcher did not finish within {hang_guard} s")
    finally:
        if valgrind_log is not None:
            os.close(valgrind_log)
    stderr = done.stderr
    if forgive_name_warning and tarvin.build.native:
        stderr = SANITIZER_NAME_WARNING.sub(b"", stderr, count=1)
    if done.returncode < 0:
        pytest.fail(f"the launcher died of signal {-done.returncode}; stderr:\n" + stderr.decode(errors="replace"))
    if tarvin.build.native and CHECKER_REPORT.search(stderr):
        pytest.fail("sanitizer or valgrind report:\n" + stderr.decode(errors="replace"))
    reports = {log.name: log.read_bytes() for log in logs.iterdir() if log.read_bytes()}
    assert reports == {}, "a checker reported while standard error was closed"
    calls = parse_record(record.read_bytes()) if record.exists() else []
    return Result(command, done.returncode, done.stdout, stderr, calls)


# --- environment values as large as exec allows, and as strange ----------------------------------------


@pytest.mark.parametrize("variable", [ARCH_ROOT, "VELMAR_ROOT"])
@pytest.mark.parametrize("value_kind", ["name-too-long", "missing-path"])
def test_unresolvable_root_variable_is_shown_literally_and_the_search_goes_on(tarvin, tmp_path, variable, value_kind):
    _, exe, env = isolated(tarvin)
    size = largest_value(variable)
    if value_kind == "name-too-long":
        value = hostile(size)  # one relative component far beyond NAME_MAX
        reported = [b"realpath(" + value + b") failed: File name too long"]
    else:
        value = (b"/no-such-root " + hostile(size, slashes=True))[:size]
        reported = []  # a missing path is reported by the result alone
    root = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"})
    if variable == ARCH_ROOT:
        env["VELMAR_ROOT"] = str(root)  # the next variable in line names a good root
    trace = tmp_path / "trace.txt"
    env.update({variable: os.fsdecode(value), "KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env)

    if variable == ARCH_ROOT:
        assert result.returncode == 0
        assert_stderr(result, *reported)
        assert only_call(result)["root"] == canon(root)
    else:
        assert result.returncode == RESOLVER_NOT_FOUND
        assert_stderr(result, *reported, *missing_runtime(exe))
        assert result.calls == []
    assert b"\nDid not find [" + variable.encode() + b"] directory [" + value + b"]\n" in trace.read_bytes()


def test_root_variable_spelled_at_the_largest_length_exec_allows_resolves(tarvin, tmp_path):
    _, exe, env = isolated(tarvin)
    root = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"})
    spelled = os.fsencode(root)
    spelled += b"/." * ((largest_value("VELMAR_ROOT") - len(spelled)) // 2)
    trace = tmp_path / "trace.txt"
    env.update({"VELMAR_ROOT": os.fsdecode(spelled), "KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3",
                "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env)

    assert result.returncode == 0
    assert_stderr(result)
    assert only_call(result)["root"] == canon(root)
    assert b"Using environment variable VELMAR_ROOT=[" + canon(root) + b"] as runtime location." in read_lines(trace)


@pytest.mark.parametrize("message", ["missing-runtime", "upgrade-notice"])
def test_runtime_id_of_the_largest_size_is_inserted_literally(tarvin, message):
    rid = hostile(largest_value("VELMAR_RUNTIME_ID"))
    if message == "missing-runtime":
        _, exe, env = isolated(tarvin)
        status, expected = RESOLVER_NOT_FOUND, missing_runtime(exe, rid)
    else:
        directory, exe, env = isolated(tarvin, bundle_offset=4096)
        resolver = tarvin.place_resolver(directory, "startupinfo")
        status = NEWER_RUNTIME_NEEDED
        expected = [b"The required library " + canon(resolver) + b" does not support single-file apps.",
                    *upgrade_notice_lines(rid)]
    env["VELMAR_RUNTIME_ID"] = os.fsdecode(rid)

    result = tarvin.run(exe, env=env)

    assert result.returncode == status
    assert_stderr(result, *expected)


def unopenable_trace_file(kind, tmp_path):
    """A KESTRO_TRACEFILE value that cannot be opened, and the folder (if any) that must stay absent."""
    if kind == "name-too-long":
        return hostile(largest_value("KESTRO_TRACEFILE")), None
    if kind == "in-a-missing-folder":
        return os.fsencode(tmp_path) + b"/missing %s%n%x\xff\n/trace %n\xfe.txt", tmp_path / "missing %s%n%x\xff\n"
    if kind == "longest-path-in-a-missing-folder":
        value = os.fsencode(tmp_path) + b"/missing/" + hostile(largest_value("KESTRO_TRACEFILE"), slashes=True)
        return value[:largest_value("KESTRO_TRACEFILE")], tmp_path / "missing"
    folder = tmp_path / os.fsdecode(b"a folder %s%n\xff\n")
    folder.mkdir()
    return os.fsencode(folder), None


@pytest.mark.parametrize("kind", ["name-too-long", "in-a-missing-folder", "longest-path-in-a-missing-folder",
                                  "a-folder"])
def test_unopenable_trace_file_is_named_literally_and_the_launch_goes_on(tarvin, tmp_path, kind):
    directory, exe, env = isolated(tarvin)
    tarvin.place_resolver(directory, "startupinfo")
    value, must_stay_absent = unopenable_trace_file(kind, tmp_path)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    # At verbosity 1 no levelled line prints: the error is all that tracing adds to standard error.
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "1", "KESTRO_TRACEFILE": os.fsdecode(value)})

    result = tarvin.run(exe, env=env, cwd=cwd)

    assert result.returncode == 0
    assert_stderr(result, b"Unable to open KESTRO_TRACEFILE=" + value + b" for writing")
    assert len(result.entry_calls) == 1
    assert list(cwd.iterdir()) == []
    if must_stay_absent is not None:
        assert not must_stay_absent.exists()


# A file system with no room left: the trace file opens, and every write to it fails.
FULL_FILE_SYSTEM = 'mount -t tmpfs -o size=4k tarvin-full "$0" && { cat /dev/zero > "$0/filler" 2>/dev/null || true; }'


@pytest.mark.parametrize("outcome", ["launch", "missing-application"])
def test_trace_file_on_a_full_file_system_loses_only_the_trace(tarvin, tmp_path, private_mounts, outcome):
    directory, exe, env = isolated(tarvin, files=["app.dll"] if outcome == "launch" else [])
    tarvin.place_resolver(directory, "startupinfo")
    full = tmp_path / "full"
    full.mkdir()
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(full / "trace.txt")})

    result = tarvin.run(exe, env=env, wrapper=private_mounts(FULL_FILE_SYSTEM, full))

    if outcome == "launch":
        assert result.returncode == 0
        assert_stderr(result)
        assert len(result.entry_calls) == 1
    else:
        assert result.returncode == APP_NOT_FOUND
        assert_stderr(result, b"The application to execute does not exist: '" + canon(directory) + b"/app.dll'.")


def huge_number(sign, digit, name):
    """A decimal text of the largest size for variable name: a sign, then zeros, then one digit
    (its value is that digit), or only digits (far beyond 32 bits)."""
    size = largest_value(name)
    if digit is None:
        return sign + "9" * (size - len(sign))
    return sign + "0" * (size - len(sign) - 1) + digit


@pytest.mark.parametrize("trace, verbosity, level", [
    (huge_number("", "1", "KESTRO_TRACE"), None, "all"),
    (huge_number("", None, "KESTRO_TRACE"), None, "all"),           # clamped to 2147483647: on
    (huge_number("-", None, "KESTRO_TRACE"), None, "off"),          # clamped to -2147483648: off
    ("1", huge_number("", None, "KESTRO_TRACE_VERBOSITY"), "all"),  # 2147483647: every level
    ("1", huge_number(" +", "3", "KESTRO_TRACE_VERBOSITY"), "info"),
    ("1", huge_number("-", None, "KESTRO_TRACE_VERBOSITY"), "errors-only"),  # on, below every level
    ("1", os.fsdecode(hostile(largest_value("KESTRO_TRACE_VERBOSITY"))), "file-only"),  # no digits: 0
], ids=["trace-1-after-zeros", "trace-overflow", "trace-underflow", "verbosity-overflow", "verbosity-3-after-zeros",
        "verbosity-underflow", "verbosity-directives"])
def test_trace_numbers_of_the_largest_size_are_parsed_and_clamped(tarvin, tmp_path, trace, verbosity, level):
    # The missing-runtime path prints at every level: info and verbose lines, then the error.
    _, exe, env = isolated(tarvin)
    trace_file = tmp_path / "trace.txt"
    env.update({"KESTRO_TRACE": trace, "KESTRO_TRACEFILE": str(trace_file)})
    if verbosity is not None:
        env["KESTRO_TRACE_VERBOSITY"] = verbosity

    result = tarvin.run(exe, env=env)

    assert result.returncode == RESOLVER_NOT_FOUND
    assert_stderr(result, *missing_runtime(exe))
    lines = read_lines(trace_file)
    if level == "off":
        assert lines is None
    elif level == "file-only":
        assert lines == []  # verbosity 0 reads as off, yet the file was opened
    elif level == "errors-only":
        assert lines == missing_runtime(exe)
    else:
        assert lines[0].startswith(b"Tracing enabled @ ")
        assert b"Using global installation location [" + os.fsencode(env["_VELMAR_TEST_DEFAULT_INSTALL_PATH"]) \
            + b"] as runtime location." in lines
        verbose = b"Looking for architecture specific install_location file in '" \
            + os.fsencode(env["_VELMAR_TEST_INSTALL_LOCATION_PATH"]) + b"/" + ARCH_LOCATION_FILE.encode() + b"'."
        assert (verbose in lines) == (level == "all")
        assert lines[-12:] == missing_runtime(exe)


# --- install-location and release files full of garbage -----------------------------------------------


def past_the_limit_line(arch_file):
    return (b"The install_location file ['" + os.fsencode(arch_file) + b"'] does not end its first line within "
            + str(READ_LIMIT).encode() + b" bytes - ignoring it.")


def location_file_case(kind, config, second, default):
    """Fills the configuration folder for one case: the architecture-specific file is the hostile
    one, the generic file registers the root second. Returns the architecture-specific file."""
    arch_file = config / ARCH_LOCATION_FILE
    (config / "install_location").write_bytes(os.fsencode(second) + b"\n")
    if kind == "first-line-of-1-MiB":
        arch_file.write_bytes(b"/" + b"x" * MIB + b"\n" + os.fsencode(default) + b"\n")
    elif kind == "NUL-opening-the-first-line":
        # Only the first line counts: whatever a NUL does to it, the root on the second line is
        # not the location.
        arch_file.write_bytes(b"\0 ignored\n" + os.fsencode(second) + b"\n")
    elif kind == "NUL-inside-the-first-line":
        # Nor are the bytes before the NUL and the second line run together into one path.
        head, tail = os.fsencode(second)[:-3], os.fsencode(second)[-3:]
        arch_file.write_bytes(head + b"\0junk\n" + tail + b"\n")
    elif kind == "first-line-ending-at-the-read-limit":
        arch_file.write_bytes(b"/" + b"x" * (READ_LIMIT - 2) + b"\n" + os.fsencode(default) + b"\n")
    elif kind == "first-line-past-the-read-limit":
        arch_file.write_bytes(b"/" + b"x" * (READ_LIMIT - 1) + b"\n" + os.fsencode(default) + b"\n")
    elif kind == "a-folder":
        arch_file.mkdir()
    elif kind == "a-link-loop":
        arch_file.symlink_to(ARCH_LOCATION_FILE)
    elif kind == "a-dangling-link":
        arch_file.symlink_to("nowhere")
    return arch_file


LOCATION_FILE_CASES = {
    # kind: (root used: "second", "default" or None for none, standard error: "none", "missing-runtime"
    #        or "open-error", a trace line that must be there)
    "first-line-of-1-MiB": (None, "missing-runtime", lambda arch: b"Using install location '/" + b"x" * MIB + b"'."),
    "first-line-ending-at-the-read-limit": (
        None, "missing-runtime", lambda arch: b"Using install location '/" + b"x" * (READ_LIMIT - 2) + b"'."),
    # Unusable, yet there: no fall-back to the generic file.
    "first-line-past-the-read-limit": ("default", "none", lambda arch: past_the_limit_line(arch)),
    "NUL-opening-the-first-line": (None, "missing-runtime", None),
    "NUL-inside-the-first-line": (None, "missing-runtime", None),
    # A folder opens for reading but gives no line: no location, and no fall-back to the generic file.
    "a-folder": ("default", "none", lambda arch: b"Did not find any install location in '" + os.fsencode(arch) + b"'."),
    "a-link-loop": ("default", "open-error", None),
    # A dangling link is a missing file: the generic file is next.
    "a-dangling-link": ("second", "none",
                        lambda arch: b"The install_location file ['" + os.fsencode(arch) + b"'] does not exist - skipping."),
}


@pytest.mark.parametrize("kind", list(LOCATION_FILE_CASES))
def test_hostile_install_location_file(tarvin, tmp_path, kind):
    used, stderr_kind, trace_line = LOCATION_FILE_CASES[kind]
    _, exe, env = isolated(tarvin)
    config = Path(env["_VELMAR_TEST_INSTALL_LOCATION_PATH"])
    second = tarvin.runtime_root(tmp_path / "second-root", {"6.0.16": "startupinfo"})
    if kind.startswith("NUL"):
        default = tmp_path / "no-default-root"
    else:
        default = tarvin.runtime_root(tmp_path / "default-root", {"6.0.16": "startupinfo"})
    arch_file = location_file_case(kind, config, second, default)
    trace = tmp_path / "trace.txt"
    env.update({"_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(default), "KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env)

    if used is None:
        assert result.returncode == RESOLVER_NOT_FOUND
        assert result.calls == []
    else:
        assert result.returncode == 0
        assert only_call(result)["root"] == canon(second if used == "second" else default)
    expected = {
        "none": [],
        "missing-runtime": missing_runtime(exe),
        "open-error": [b"The install_location file ['" + os.fsencode(arch_file)
                       + b"'] failed to open: Too many levels of symbolic links."],
    }[stderr_kind]
    assert_stderr(result, *expected)
    lines = read_lines(trace)
    if trace_line is not None:
        assert trace_line(arch_file) in lines
    generic_looked_for = b"Looking for install_location file in '" + os.fsencode(config) + b"/install_location'."
    assert (generic_looked_for in lines) == (used == "second")


def test_install_location_fifo_does_not_block_the_launch(tarvin, tmp_path):
    # A FIFO with no writer: opening it for reading the usual way waits for a writer forever.
    _, exe, env = isolated(tarvin)
    config = Path(env["_VELMAR_TEST_INSTALL_LOCATION_PATH"])
    os.mkfifo(config / ARCH_LOCATION_FILE)
    second = tarvin.runtime_root(tmp_path / "second-root", {"6.0.16": "startupinfo"})
    (config / "install_location").write_bytes(os.fsencode(second) + b"\n")
    default = tarvin.runtime_root(tmp_path / "default-root", {"6.0.16": "startupinfo"})
    env["_VELMAR_TEST_DEFAULT_INSTALL_PATH"] = str(default)

    result = run_checked(tarvin, exe, env=env, hang_guard=SMALL_CASE_HANG_GUARD)

    # Whether it reads as an empty file or as one that fails to open, the FIFO registers nothing,
    # and, being there, keeps the generic file out: the default root is used.
    assert result.returncode == 0
    assert only_call(result)["root"] == canon(default)
    failed_to_open = b"The install_location file ['" + os.fsencode(config / ARCH_LOCATION_FILE) + b"'] failed to open: "
    assert result.lines == [] or (len(result.lines) == 1 and result.lines[0].startswith(failed_to_open)), result.lines


@contextmanager
def endless_file(kind, path):
    """Makes path a file that never ends for the duration of the block: a link to /dev/zero, or a
    FIFO whose writer keeps sending bytes without a newline."""
    if kind == "link-to-dev-zero":
        path.symlink_to("/dev/zero")
        yield path
        return
    os.mkfifo(path)
    # Opened for reading too, so that opening waits for no reader and the FIFO never lacks a writer.
    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    stop = threading.Event()

    def keep_sending():
        while not stop.is_set():
            try:
                os.write(fd, b"x" * 4096)
            except BlockingIOError:
                stop.wait(0.001)

    writer = threading.Thread(target=keep_sending)
    writer.start()
    try:
        yield path
    finally:
        stop.set()
        writer.join()
        os.close(fd)


ENDLESS = ["link-to-dev-zero", "FIFO-never-sending-a-newline"]


@pytest.mark.parametrize("kind", ENDLESS)
def test_install_location_file_that_never_ends_is_there_but_unusable(tarvin, tmp_path, kind):
    _, exe, env = isolated(tarvin)
    config = Path(env["_VELMAR_TEST_INSTALL_LOCATION_PATH"])
    second = tarvin.runtime_root(tmp_path / "second-root", {"6.0.16": "startupinfo"})
    (config / "install_location").write_bytes(os.fsencode(second) + b"\n")
    default = tarvin.runtime_root(tmp_path / "default-root", {"6.0.16": "startupinfo"})
    trace = tmp_path / "trace.txt"
    env.update({"_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(default), "KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    with endless_file(kind, config / ARCH_LOCATION_FILE) as arch_file:
        result = run_checked(tarvin, exe, env=env, hang_guard=SMALL_CASE_HANG_GUARD)

    assert result.returncode == 0
    assert_stderr(result)
    assert only_call(result)["root"] == canon(default)
    lines = read_lines(trace)
    device = b"The install_location file ['" + os.fsencode(arch_file) + b"'] is a FIFO or a device - ignoring it."
    assert device in lines
    assert not [line for line in lines if line.startswith(b"Looking for install_location file in ")]


@pytest.mark.parametrize("kind", ENDLESS)
def test_release_file_that_never_ends_gives_no_runtime_id(tarvin, tmp_path, os_release, kind):
    _, exe, env = isolated(tarvin)
    del env["VELMAR_RUNTIME_ID"]

    with endless_file(kind, tmp_path / "endless-release") as release:
        result = tarvin.run(exe, env=env, wrapper=os_release(release))

    assert result.returncode == RESOLVER_NOT_FOUND
    assert_stderr(result, *missing_runtime(exe, b"linux" + RID_SUFFIX.encode()))


def garbage(size, seed):
    """size bytes of deterministic binary garbage in which no line begins with either key."""
    data = random.Random(seed).randbytes(size)
    return data.replace(b"ID=", b"I-=")


RELEASE_FILES = {
    "binary-garbage": (garbage(256 * 1024, 1), b"linux" + RID_SUFFIX.encode()),
    "keys-with-odd-bytes-among-garbage": (
        garbage(64 * 1024, 2) + b"\n ID=indented\nid=lower\nID =spaced\nID_LIKE=like\n\0ID=after-nul\n"
        + b"ID=\xfe\xff\r\n" + garbage(1024, 3) + b"\nVERSION_ID=\"1\x7f%s\"\n",
        b"\xfe\xff\r.1\x7f%s" + RID_SUFFIX.encode()),
    "line-of-1-MiB-before-the-keys": (b"NAME=" + b"n" * MIB + b"\nID=big\nVERSION_ID=1\n",
                                      b"big.1" + RID_SUFFIX.encode()),
    "identifier-of-1-MiB": (b"VERSION_ID=2\nID=" + b"y" * MIB + b"\n", b"y" * MIB + b".2" + RID_SUFFIX.encode()),
    # Lines count only where they end within the read limit: here the last one ends right at it,
    "keys-ending-at-the-read-limit": (b"ID=first\nNAME=" + b"n" * (READ_LIMIT - 28) + b"\nVERSION_ID=9\n",
                                      b"first.9" + RID_SUFFIX.encode()),
    # and here one byte after it.
    "keys-past-the-read-limit": (b"ID=first\nNAME=" + b"n" * (READ_LIMIT - 27) + b"\nVERSION_ID=9\n",
                                 b"first" + RID_SUFFIX.encode()),
}


@pytest.mark.parametrize("case", list(RELEASE_FILES))
def test_hostile_release_file_gives_the_runtime_id_of_the_download_link(tarvin, os_release, case):
    content, rid = RELEASE_FILES[case]
    _, exe, env = isolated(tarvin)
    del env["VELMAR_RUNTIME_ID"]

    result = tarvin.run(exe, env=env, wrapper=os_release(content))

    assert result.returncode == RESOLVER_NOT_FOUND
    assert_stderr(result, *missing_runtime(exe, rid))


# --- paths with odd bytes, and paths at the kernel's length limit ----------------------------------------


ODD_NAMES = {
    "spaces": b" with  spaces ",
    "percent": b"100% %s%n%x%p",
    "not-utf-8": b"\xff\xfe\xe9\x80 latin",
    "newline-and-tab": b"new\nline\ttab",
}


@pytest.mark.parametrize("name", list(ODD_NAMES))
def test_odd_bytes_in_application_paths_pass_through(tarvin, tmp_path, name):
    odd = ODD_NAMES[name]
    directory = tarvin.app_dir(os.fsdecode(b"app " + odd), files=[os.fsdecode(b"main " + odd + b".dll")])
    exe = tarvin.bind(directory, b"main " + odd + b".dll", exe=os.fsdecode(b"run " + odd))
    tarvin.place_resolver(directory, "startupinfo")

    result = tarvin.run(exe, odd)

    assert result.returncode == 0
    assert_stderr(result)
    call = only_call(result)
    assert call["argv"] == [os.fsencode(exe), odd]
    assert (call["host"], call["root"], call["app"]) == (canon(exe), canon(directory) + b"/",
                                                         canon(directory) + b"/main " + odd + b".dll")


@pytest.mark.parametrize("name", list(ODD_NAMES))
def test_odd_bytes_in_a_missing_application_are_printed_literally(tarvin, name):
    odd = ODD_NAMES[name]
    directory = tarvin.app_dir(os.fsdecode(b"app " + odd), files=[])
    exe = tarvin.bind(directory, b"main " + odd + b".dll")

    result = tarvin.run(exe)

    assert result.returncode == APP_NOT_FOUND
    assert_stderr(result, b"The application to execute does not exist: '" + canon(directory) + b"/main " + odd + b".dll'.")


@pytest.mark.parametrize("name", list(ODD_NAMES))
def test_odd_bytes_in_a_runtime_root_pass_through(tarvin, tmp_path, name):
    odd = ODD_NAMES[name]
    _, exe, env = isolated(tarvin)
    root = tarvin.runtime_root(tmp_path / os.fsdecode(b"runtime " + odd), {"6.0.16": "startupinfo"})
    trace = tmp_path / "trace.txt"
    env.update({"VELMAR_ROOT": str(root), "KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3",
                "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env)

    assert result.returncode == 0
    assert_stderr(result)
    assert only_call(result)["root"] == canon(root)
    assert b"\nVelmar path: [" + canon(root) + b"]\n" in trace.read_bytes()


# case: (length of the copy's own path, its file name, the fake resolver beside it)
OWN_PATH_CASES = {
    # The longest own and application paths that the kernel takes: a root variable gives the library.
    "own-and-app-path-of-4095-bytes": (PATH_MAX - 1, b"app.exe", None),
    "own-path-of-4096-bytes": (PATH_MAX, b"app", None),
    "app-path-of-4096-bytes": (PATH_MAX - 4, b"app", None),
    "library-path-beside-the-app-of-4095-bytes": (PATH_MAX - 1 - len("libmerrow.so") + len("app"), b"app", "startupinfo"),
    # Beside the application, yet too long a path for the kernel to find: as if it were not there.
    "library-path-beside-the-app-of-4096-bytes": (PATH_MAX - len("libmerrow.so") + len("app"), b"app", "startupinfo"),
}


@pytest.mark.parametrize("case", list(OWN_PATH_CASES))
def test_application_paths_at_the_kernel_limit(tarvin, tmp_path, case):
    own_length, exe_name, library = OWN_PATH_CASES[case]
    folder, exe, program, cwd = deep_copy(tarvin, own_length, exe_name, library)
    app = folder + b"/app.dll"
    env = isolation_env(tarvin)
    if case == "own-and-app-path-of-4095-bytes":
        env["VELMAR_ROOT"] = str(tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"}))
    assert len(exe) == own_length

    result = run_checked(tarvin, exe, env=env, cwd=cwd, program=program, forgive_name_warning=True)

    if case == "own-path-of-4096-bytes":
        # /proc/self/exe cannot name a path this long: the own path stays empty.
        assert result.returncode == OWN_PATH_UNRESOLVED
        assert_stderr(result, b"Failed to resolve full path of the current executable []")
    elif case == "app-path-of-4096-bytes":
        assert len(app) == PATH_MAX
        assert result.returncode == APP_NOT_FOUND
        assert_stderr(result, b"realpath(" + app + b") failed: File name too long",
                      b"The application to execute does not exist: '" + app + b"'.")
    elif case == "library-path-beside-the-app-of-4096-bytes":
        assert result.returncode == RESOLVER_NOT_FOUND
        assert_stderr(result, *missing_runtime(exe))
    else:
        assert result.returncode == 0
        assert_stderr(result)
        call = only_call(result)
        assert (call["host"], call["app"]) == (exe, app)
        if library is not None:
            assert len(folder + b"/libmerrow.so") == PATH_MAX - 1
            assert call["root"] == folder + b"/"
        else:
            assert len(app) == PATH_MAX - 1


ROOT_PATH_CASES = {
    "library-path-of-4095-bytes": PATH_MAX - 1 - len(LIBRARY_IN_ROOT),
    "library-path-of-4096-bytes": PATH_MAX - len(LIBRARY_IN_ROOT),
    "fxr-path-of-4096-bytes": PATH_MAX - len(b"/host/fxr"),
    "root-path-of-4096-bytes": PATH_MAX,
}


@pytest.mark.parametrize("case", list(ROOT_PATH_CASES))
def test_runtime_root_paths_at_the_kernel_limit(tarvin, tmp_path, case):
    _, exe, env = isolated(tarvin)
    root = deep_root(tarvin, ROOT_PATH_CASES[case])
    if case == "root-path-of-4096-bytes":
        # Unresolvable, reported, and the search goes on with the next variable.
        good = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"})
        env.update({ARCH_ROOT: os.fsdecode(root), "VELMAR_ROOT": str(good)})
    else:
        env["VELMAR_ROOT"] = os.fsdecode(root)

    result = tarvin.run(exe, env=env)

    if case == "library-path-of-4095-bytes":
        assert result.returncode == 0
        assert_stderr(result)
        assert only_call(result)["root"] == root
    elif case == "library-path-of-4096-bytes":
        assert result.returncode == RESOLVER_NOT_FOUND
        assert_stderr(result, b"A fatal error occurred, the required library libmerrow.so could not be found in ["
                      + root + b"/host/fxr/6.0.16]")
    elif case == "fxr-path-of-4096-bytes":
        assert result.returncode == RESOLVER_NOT_FOUND
        assert_stderr(result, *missing_runtime(exe))
    else:
        assert result.returncode == 0
        assert_stderr(result, b"realpath(" + root + b") failed: File name too long")
        assert only_call(result)["root"] == canon(good)


# --- a crowded or booby-trapped runtime folder ----------------------------------------------------------


def make_socket(path):
    """A UNIX socket file at path, bound in a short folder first (socket paths are limited to 107
    bytes) and moved into place."""
    short = Path(tempfile.mkdtemp(prefix="sock-"))
    try:
        with socket.socket(socket.AF_UNIX) as sock:
            sock.bind(str(short / "s"))
        os.rename(short / "s", path)
    finally:
        shutil.rmtree(short, ignore_errors=True)


CROWD = 100_000
# Most of the crowd are links to one folder rather than folders of their own: listing takes both,
# but the file system makes and deletes short links several times faster than folders, and pytest
# deletes the scratch root at the start of every session.
CROWD_FOLDERS = 20_000
# Entries among the crowd that look like higher versions but are no folders: never considered.
NOT_FOLDERS = ["10.0.0", "11.0.0", "12.0.0", "13.0.0", "14.0.0", "16.0.0", "17.0.0"]


@pytest.fixture(scope="session")
def crowded_root(build, tmp_path_factory, request):
    """A runtime root whose host/fxr holds 100,000 entries: version folders, links to a folder,
    one link to a folder as the newest version, and dangling links, link loops, a FIFO, a socket
    and a file with even higher version names. Made once per session, and removed after it unless
    a test failed. Yields (root, the names that are folders or links to folders)."""
    base = tmp_path_factory.mktemp("crowded")
    fxr = base / "root" / "host" / "fxr"
    fxr.mkdir(parents=True)
    target = base / "elsewhere" / "a-version-folder"
    target.mkdir(parents=True)
    plain = [f"5.{i // 1000}.{i % 1000}" for i in range(CROWD - len(NOT_FOLDERS) - 2)]
    fd = os.open(fxr, os.O_DIRECTORY)
    try:
        for name in plain[:CROWD_FOLDERS]:
            os.mkdir(name, dir_fd=fd)
        for name in plain[CROWD_FOLDERS:]:
            # Short and relative, so that the file system keeps the link in its inode.
            os.symlink("../../../elsewhere/a-version-folder", name, dir_fd=fd)
        os.mkdir("9.9.9", dir_fd=fd)
    finally:
        os.close(fd)
    # Were 9.9.9 taken, the launch would fail: its library has no entry point.
    shutil.copy2(build.fixtures / "none" / "libmerrow.so", fxr / "9.9.9" / "libmerrow.so")
    newest = base / "elsewhere" / "newest"
    newest.mkdir()
    shutil.copy2(build.fixtures / "startupinfo" / "libmerrow.so", newest / "libmerrow.so")
    (fxr / "15.0.0").symlink_to(newest)
    (fxr / "10.0.0").symlink_to(base / "nowhere")
    (fxr / "11.0.0").symlink_to("11.0.0")
    os.mkfifo(fxr / "12.0.0")
    make_socket(fxr / "13.0.0")
    (fxr / "14.0.0").write_bytes(b"")
    (fxr / "16.0.0").symlink_to("17.0.0")
    (fxr / "17.0.0").symlink_to("16.0.0")
    assert len(os.listdir(fxr)) == CROWD
    yield base / "root", set(plain) | {"9.9.9", "15.0.0"}
    remove_unless_failed(request.session, base)


def test_crowded_fxr_folder_picks_the_newest_folder_and_skips_the_rest(tarvin, tmp_path, crowded_root):
    root, folders = crowded_root
    _, exe, env = isolated(tarvin)
    trace = tmp_path / "trace.txt"
    env.update({"VELMAR_ROOT": str(root), "KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3",
                "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env)

    assert result.returncode == 0
    assert_stderr(result)
    assert only_call(result)["root"] == canon(root)
    lines = read_lines(trace)
    considered = [line[len(b"Considering fxr version=["):-len(b"]...")].decode()
                  for line in lines if line.startswith(b"Considering fxr version=[")]
    assert len(considered) == len(folders)
    assert set(considered) == folders
    fxr = canon(root) + b"/host/fxr"
    assert b"Detected latest fxr version=[" + fxr + b"/15.0.0]..." in lines
    assert b"Resolved fxr [" + fxr + b"/15.0.0/libmerrow.so]..." in lines


def trap(kind, path):
    """Puts a booby trap of kind at path: a dangling link, a link loop, a FIFO, a socket or a folder."""
    if kind == "dangling-link":
        path.symlink_to(path.parent / "nowhere")
    elif kind == "link-loop":
        path.symlink_to(path.name)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "socket":
        make_socket(path)
    elif kind == "folder":
        path.mkdir()


def no_versions(fxr):
    return [b"A fatal error occurred, the folder [" + fxr + b"] does not contain any version-numbered child folders"]


def not_in(version_dir):
    return [b"A fatal error occurred, the required library libmerrow.so could not be found in [" + version_dir + b"]"]


TRAPS = {
    # where: (what is trapped, the kind of trap) -> exit status, standard error for root R
    "fxr-dangling-link": ("host/fxr", "dangling-link", RESOLVER_NOT_FOUND, "missing-runtime"),
    "fxr-link-loop": ("host/fxr", "link-loop", RESOLVER_NOT_FOUND, "missing-runtime"),
    "fxr-fifo": ("host/fxr", "fifo", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "fxr-socket": ("host/fxr", "socket", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "host-fifo": ("host", "fifo", RESOLVER_NOT_FOUND, "missing-runtime"),
    "version-dangling-link": ("host/fxr/6.0.16", "dangling-link", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "version-link-loop": ("host/fxr/6.0.16", "link-loop", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "version-fifo": ("host/fxr/6.0.16", "fifo", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "version-socket": ("host/fxr/6.0.16", "socket", RESOLVER_NOT_FOUND, lambda r: no_versions(r + b"/host/fxr")),
    "library-dangling-link": ("host/fxr/6.0.16/libmerrow.so", "dangling-link", RESOLVER_NOT_FOUND,
                              lambda r: not_in(r + b"/host/fxr/6.0.16")),
    "library-link-loop": ("host/fxr/6.0.16/libmerrow.so", "link-loop", RESOLVER_NOT_FOUND,
                          lambda r: not_in(r + b"/host/fxr/6.0.16")),
    # The loader's own words for these: glibc's "cannot read file data: Is a directory" and
    # "cannot open shared object file: No such device or address", musl's otherwise.
    "library-folder": ("host/fxr/6.0.16/libmerrow.so", "folder", RESOLVER_LOAD_FAILED, "refused"),
    "library-socket": ("host/fxr/6.0.16/libmerrow.so", "socket", RESOLVER_LOAD_FAILED, "refused"),
}


@pytest.mark.parametrize("case", list(TRAPS))
def test_booby_trapped_runtime_root(tarvin, tmp_path, case):
    where, kind, status, expected = TRAPS[case]
    _, exe, env = isolated(tarvin)
    root = tmp_path / "runtime"
    (root / where).parent.mkdir(parents=True)
    trap(kind, root / where)
    env["VELMAR_ROOT"] = str(root)

    result = tarvin.run(exe, env=env)

    assert result.returncode == status
    if expected == "missing-runtime":
        assert_stderr(result, *missing_runtime(exe))
    elif expected == "refused":
        library = canon(root) + LIBRARY_IN_ROOT
        assert_stderr(result, *load_failure_lines(library, tarvin.loader_says(library)))
    else:
        assert_stderr(result, *expected(canon(root)))
    assert result.calls == []


def test_library_that_is_a_fifo_is_refused_without_blocking(tarvin, tmp_path):
    # The loader opens the library the usual way, which for a FIFO with no writer waits forever.
    _, exe, env = isolated(tarvin)
    root = tmp_path / "runtime"
    (root / "host/fxr/6.0.16").mkdir(parents=True)
    os.mkfifo(root / "host/fxr/6.0.16/libmerrow.so")
    env["VELMAR_ROOT"] = str(root)

    result = run_checked(tarvin, exe, env=env, hang_guard=SMALL_CASE_HANG_GUARD)

    library = canon(root) + LIBRARY_IN_ROOT
    assert result.returncode == RESOLVER_LOAD_FAILED
    assert result.lines[0].startswith(b"Failed to load " + library + b", error: ")
    assert result.lines[1:] == load_failure_lines(library, b"")[1:]


# --- standard descriptors closed -----------------------------------------------------------------------


@pytest.mark.parametrize("closed", [(2,), (0, 1, 2)], ids=["stderr", "all-three"])
@pytest.mark.parametrize("outcome", ["launch", "missing-application"])
def test_closed_standard_descriptors_keep_the_status_and_a_single_trace_copy(tarvin, tmp_path, closed, outcome):
    directory, exe, env = isolated(tarvin, files=["app.dll"] if outcome == "launch" else [])
    tarvin.place_resolver(directory, "startupinfo")
    trace = tmp_path / "trace.txt"
    # At verbosity 1 the trace file receives the copies of the errors and nothing else. Had it
    # become descriptor 2 itself, it would also take in what the resolver writes to standard
    # error (the fake one says its name there), and an error might reach it twice.
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "1", "KESTRO_TRACEFILE": str(trace),
                "FAKE_RESOLVER_STATUS": "42", "FAKE_RESOLVER_SAY": "1"})

    result = run_checked(tarvin, exe, "arg", env=env, closed=closed)

    if outcome == "launch":
        assert result.returncode == 42
        assert only_call(result)["argv"] == [os.fsencode(exe), b"arg"]
        assert read_lines(trace) == []
    else:
        assert result.returncode == APP_NOT_FOUND
        assert read_lines(trace) == [b"The application to execute does not exist: '" + canon(directory) + b"/app.dll'."]
        assert result.calls == []


def descriptors_seen(result, memcheck):
    """What the fake resolver saw open, as {fd: (kind, target)}. Under memcheck valgrind's own
    descriptors are left out: those at and above the descriptor limit it gives the program, and the
    one run_checked hands it for its log, which it copies up there but leaves open where it was."""
    call = only_call(result)
    limit = int(call["descriptor_limit"])
    log_fds = {int(part[len(b"--log-fd="):]) for part in result.command if part.startswith(b"--log-fd=")}
    seen = {}
    for line in call["descriptors"].splitlines():
        fd, kind, target = line.split(b" ", 2)
        if not (memcheck and (int(fd) >= limit or int(fd) in log_fds)):
            seen[int(fd)] = (kind.decode(), target)
    return seen


# No /dev at all (an empty one in a private mount namespace): nothing can stand in for the closed
# descriptors, and the launcher's own files must still never take their numbers.
EMPTY_DEV = 'mount -t tmpfs -o size=4k tarvin-empty-dev "$0"'


@pytest.mark.parametrize("closed, dev", [((), True), ((0, 1, 2), True), ((0, 1, 2), False), ((2,), False)],
                         ids=["open", "all-three-closed", "all-three-closed-without-dev", "stderr-closed-without-dev"])
def test_resolver_children_inherit_only_the_standard_descriptors(tarvin, tmp_path, request, closed, dev):
    wrapper = () if dev else request.getfixturevalue("private_mounts")(EMPTY_DEV, "/dev")
    # A framework-dependent launch reads the install-location file, lists host/fxr and loads the
    # library, tracing into a file all along: of all that, only the trace file is still open when
    # the resolver runs, and it must not reach the application's children.
    _, exe, env = isolated(tarvin)
    root = tarvin.runtime_root(tmp_path / "runtime", {"5.0.17": "startupinfo", "6.0.16": "startupinfo"})
    (Path(env["_VELMAR_TEST_INSTALL_LOCATION_PATH"]) / ARCH_LOCATION_FILE).write_bytes(os.fsencode(root) + b"\n")
    trace = tmp_path / "trace.txt"
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace), "FAKE_RESOLVER_DESCRIPTORS": "1"})

    result = run_checked(tarvin, exe, env=env, closed=closed, wrapper=wrapper)

    assert result.returncode == 0
    seen = descriptors_seen(result, tarvin.build.memcheck)
    standard = {fd for fd in (0, 1, 2) if fd not in closed or dev}
    trace_fd = min(set(seen) - {0, 1, 2})
    assert trace_fd >= 3
    assert {fd: kind for fd, (kind, _) in seen.items()} == {**{fd: "inherited" for fd in standard},
                                                            trace_fd: "close-on-exec"}
    assert seen[trace_fd][1] == canon(trace)
    if closed and dev:
        # The stand-ins for closed standard descriptors are there for the children as well.
        assert [seen[fd][1] for fd in (0, 1, 2)] == [b"/dev/null"] * 3


# --- command lines as large as exec allows -----------------------------------------------------------


def test_ten_thousand_odd_arguments_reach_the_resolver_and_the_invocation_record(tarvin, tmp_path):
    directory, exe, env = isolated(tarvin)
    tarvin.place_resolver(directory, "startupinfo")
    arguments = [b"%d %%s%%n%%x\xff\n\t" % i + hostile(i % 40) for i in range(10_000)]
    trace = tmp_path / "trace.txt"
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3", "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, *arguments, env=env)

    assert result.returncode == 0
    assert_stderr(result)
    assert only_call(result)["argv"] == [os.fsencode(exe), *arguments]
    header = b"--- Invoked %s [version: %s, commit hash: %s] main = {" % (
        PROGRAM_NAME.encode(), HOST_VERSION.encode(), tarvin.build.commit.encode())
    record = lines_bytes(header, exe, *arguments, b"}")
    content = trace.read_bytes()
    assert content.count(record) == 1, "the invocation record does not list the arguments literally, in order"


def test_largest_arguments_exec_allows_reach_the_resolver_unchanged(tarvin):
    directory, exe, env = isolated(tarvin)
    tarvin.place_resolver(directory, "startupinfo")
    # Each argument is as long as exec takes one; together they fill what exec takes for the whole
    # command line and environment (a quarter of the stack limit), less room for the environment.
    every_byte_but_nul = bytes(range(1, 256))
    count = min(32, (os.sysconf("SC_ARG_MAX") - 64 * 1024) // (MAX_ARG_STRLEN + 8))
    assert count >= 1
    arguments = [(bytes([i + 1]) + every_byte_but_nul * 520)[:MAX_ARG_STRLEN - 1] for i in range(count)]

    result = tarvin.run(exe, *arguments, env=env)

    assert result.returncode == 0
    assert_stderr(result)
    argv = only_call(result)["argv"]
    assert len(argv) == count + 1
    assert argv[1:] == arguments
