"""The diagnostic trace seen from outside: when KESTRO_TRACE switches it on, which levels print at
each KESTRO_TRACE_VERBOSITY, the banner and the invocation record, the trace file, and how
errors reach standard error and the trace file."""

import calendar
import os
import re
import time
from pathlib import Path

import pytest

from conftest import (APP_NOT_FOUND, ARCH_LOCATION_FILE, ARCH_ROOT, HOST_VERSION, PROGRAM_NAME, enable_test_overrides,
                      read_lines)

BANNER_PREFIX = b"Tracing enabled @ "
# The C locale's "%c %Z" of a UTC time: "Thu Dec 31 05:53:49 2026 GMT".
BANNER = re.compile(rb"Tracing enabled @ (Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                    rb" ([ 1-3]\d) (\d\d):(\d\d):(\d\d) (\d{4}) (GMT|UTC)")


def canon(path):
    return os.fsencode(os.path.realpath(path))


def self_contained(tarvin):
    """A copy bound to app.dll with a resolver beside it; returns (directory, copy)."""
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    tarvin.place_resolver(directory, "startupinfo")
    return directory, exe


def missing_app(tarvin):
    """A copy bound to app.dll that does not exist, and the one error line it prints."""
    directory = tarvin.app_dir("missing", files=[])
    exe = tarvin.bind(directory, "app.dll")
    return exe, b"The application to execute does not exist: '" + canon(directory) + b"/app.dll'."


def record_lines(build, program, *args):
    """The invocation record that follows the banner."""
    header = b"--- Invoked %s [version: %s, commit hash: %s] main = {" % (
        PROGRAM_NAME.encode(), HOST_VERSION.encode(), build.commit.encode())
    return [header, os.fsencode(str(program)), *args, b"}"]


# --- switching it on --------------------------------------------------------------------------------


@pytest.mark.parametrize("value", [None, "", "0", "-1", "abc", " "])
def test_trace_stays_off_and_opens_no_file(tarvin, tmp_path, value):
    _, exe = self_contained(tarvin)
    missing, error = missing_app(tarvin)
    trace = tmp_path / "trace.txt"
    env = {"KESTRO_TRACEFILE": str(trace)}
    if value is not None:
        env["KESTRO_TRACE"] = value

    ok = tarvin.run(exe, env=env)
    failed = tarvin.run(missing, env=env)

    assert ok.returncode == 0
    ok.assert_stderr()
    assert failed.returncode == APP_NOT_FOUND
    failed.assert_stderr(error)
    assert not trace.exists()


@pytest.mark.parametrize("value", ["1", " 2", "1x", "+3", "4294967296"])
def test_trace_on_starts_with_banner_and_invocation_record(tarvin, value):
    directory, exe = self_contained(tarvin)

    result = tarvin.run(exe, "one", "two words", "", env={"KESTRO_TRACE": value})

    assert result.returncode == 0
    lines = result.lines
    assert BANNER.fullmatch(lines[0]), lines[0]
    assert lines[1:7] == record_lines(tarvin.build, exe, b"one", b"two words", b"")
    assert lines[7] == b"The managed DLL bound to this executable is: 'app.dll'"


def test_banner_shows_the_current_utc_time_whatever_the_time_zone(tarvin):
    _, exe = self_contained(tarvin)

    before = time.time()
    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "TZ": "XYZ-5:30"})
    after = time.time()

    match = BANNER.fullmatch(result.lines[0])
    assert match, result.lines[0]
    _, month, day, hour, minute, second, year, _ = match.groups()
    text = b" ".join([year, month, day.strip(), b":".join([hour, minute, second])]).decode()
    shown = calendar.timegm(time.strptime(text, "%Y %b %d %H:%M:%S"))
    # Generous bounds: a local time would be off by hours, an emulator's start by seconds.
    assert before - 120 <= shown <= after + 120


def test_invocation_record_shows_argv0_as_typed(tarvin):
    directory, exe = self_contained(tarvin)

    result = tarvin.run(exe, "--flag", program="./app", cwd=directory, env={"KESTRO_TRACE": "1"})

    assert result.returncode == 0
    assert result.lines[1:5] == record_lines(tarvin.build, "./app", b"--flag")


# --- levels -----------------------------------------------------------------------------------------


@pytest.fixture
def levelled(tarvin, tmp_path):
    """A launch whose trace has a line at each level; returns run(verbosity) -> trace file lines.

    Verbose: the root variable naming a missing path. Warning: an empty install-location file.
    Info: the binding line. All three come from a copy with the test-only variables switched on.
    """
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    enable_test_overrides(exe)
    config = tmp_path / "config"
    config.mkdir()
    (config / ARCH_LOCATION_FILE).write_bytes(b"")
    root = tarvin.runtime_root(tmp_path / "default-root", {"6.0.16": "startupinfo"})
    trace = tmp_path / "trace.txt"
    markers = {
        "verbose": b"Did not find [" + ARCH_ROOT.encode() + b"] directory [" + os.fsencode(str(tmp_path / "missing")) + b"]",
        "warning": b"Did not find any install location in '" + os.fsencode(str(config / ARCH_LOCATION_FILE)) + b"'.",
        "info": b"The managed DLL bound to this executable is: 'app.dll'",
    }

    def run(verbosity):
        env = {"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace), ARCH_ROOT: str(tmp_path / "missing"),
               "_VELMAR_TEST_INSTALL_LOCATION_PATH": str(config), "_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(root)}
        if verbosity is not None:
            env["KESTRO_TRACE_VERBOSITY"] = verbosity
        result = tarvin.run(exe, env=env)
        assert result.returncode == 0
        result.assert_stderr()
        assert [call["entry"] for call in result.calls] == ["merrow_main_startupinfo"]
        lines = read_lines(trace)
        assert lines is not None, "the trace file was not created"
        found = {level for level, marker in markers.items() if marker in lines}
        if any(line.startswith(BANNER_PREFIX) for line in lines):
            found.add("banner")
        return found

    return run


@pytest.mark.parametrize("verbosity, levels", [
    (None, {"banner", "info", "warning", "verbose"}),
    ("", {"banner", "info", "warning", "verbose"}),
    ("4", {"banner", "info", "warning", "verbose"}),
    ("12", {"banner", "info", "warning", "verbose"}),
    ("3", {"banner", "info", "warning"}),
    ("2", {"warning"}),
    ("1", set()),
    ("0", set()),
    ("abc", set()),
    ("-3", set()),
])
def test_verbosity_selects_the_levels_that_print(levelled, verbosity, levels):
    assert levelled(verbosity) == levels


@pytest.mark.parametrize("verbosity, copied", [("4", True), ("1", True), ("-3", True), ("0", False), ("abc", False)])
def test_errors_reach_the_trace_file_while_tracing_is_on(tarvin, tmp_path, verbosity, copied):
    exe, error = missing_app(tarvin)
    trace = tmp_path / "trace.txt"

    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace),
                                  "KESTRO_TRACE_VERBOSITY": verbosity})

    assert result.returncode == APP_NOT_FOUND
    result.assert_stderr(error)
    lines = read_lines(trace)
    assert lines is not None, "the file named is opened (and so created) even when tracing reads as off"
    if verbosity == "4":
        assert lines[-1] == error
        assert lines.count(error) == 1
    else:
        assert lines == ([error] if copied else [])


# --- the trace file ---------------------------------------------------------------------------------


def test_trace_file_is_appended_to(tarvin, tmp_path):
    _, exe = self_contained(tarvin)
    trace = tmp_path / "trace.txt"
    trace.write_bytes(b"earlier content\n")
    env = {"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)}

    first = tarvin.run(exe, env=env)
    after_first = read_lines(trace)
    second = tarvin.run(exe, env=env)

    first.assert_stderr()
    second.assert_stderr()
    assert after_first[0] == b"earlier content"
    assert BANNER.fullmatch(after_first[1])
    assert after_first[2:5] == record_lines(tarvin.build, exe)
    # The second run leaves the first one's lines in place and adds the same sequence again.
    lines = read_lines(trace)
    assert lines[:len(after_first)] == after_first
    assert [BANNER.fullmatch(line) is not None for line in lines].count(True) == 2
    assert len(lines) == 1 + 2 * (len(after_first) - 1)


# Only a regular file takes the trace, never through a symbolic link: another user's link at the
# path would aim the trace at a file of the launcher's user, and a FIFO or a device could hold the
# launch for ever.
@pytest.mark.parametrize("where", ["missing-directory", "a-directory", "a-symlink-to-a-file", "a-dangling-symlink",
                                   "a-fifo", "a-device"])
def test_unopenable_trace_file_is_reported_and_tracing_goes_to_stderr(tarvin, tmp_path, where):
    _, exe = self_contained(tarvin)
    victim = tmp_path / "victim"
    victim.write_bytes(b"precious\n")
    target = tmp_path / "trace-path"
    if where == "a-directory":
        target.mkdir()
    elif where == "missing-directory":
        target = tmp_path / "no-such-directory" / "trace.txt"
    elif where == "a-symlink-to-a-file":
        target.symlink_to(victim)
    elif where == "a-dangling-symlink":
        target.symlink_to(tmp_path / "would-be-created")
    elif where == "a-fifo":
        os.mkfifo(target)
    else:
        target = Path("/dev/full")

    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(target)})

    assert victim.read_bytes() == b"precious\n"
    assert not (tmp_path / "would-be-created").exists()

    assert result.returncode == 0
    lines = result.lines
    assert lines[0] == b"Unable to open KESTRO_TRACEFILE=" + os.fsencode(str(target)) + b" for writing"
    assert BANNER.fullmatch(lines[1])
    assert lines[2:5] == record_lines(tarvin.build, exe)
    assert lines[5] == b"The managed DLL bound to this executable is: 'app.dll'"
    assert sum(line.startswith(b"Unable to open") for line in lines) == 1


def test_empty_trace_file_name_traces_to_stderr_without_error(tarvin, tmp_path):
    _, exe = self_contained(tarvin)

    cwd = tmp_path / "cwd"
    cwd.mkdir()

    result = tarvin.run(exe, cwd=cwd, env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": ""})

    assert result.returncode == 0
    assert BANNER.fullmatch(result.lines[0])
    assert result.lines[1:4] == record_lines(tarvin.build, exe)
    assert not any(line.startswith(b"Unable to open") for line in result.lines)
    assert list(cwd.iterdir()) == []


# --- errors on standard error -----------------------------------------------------------------------


@pytest.mark.parametrize("trace", ["off", "on-stderr", "on-file"])
def test_an_error_reaches_stderr_exactly_once(tarvin, tmp_path, trace):
    exe, error = missing_app(tarvin)
    env = {} if trace == "off" else {"KESTRO_TRACE": "1"}
    if trace == "on-file":
        env["KESTRO_TRACEFILE"] = str(tmp_path / "trace.txt")

    result = tarvin.run(exe, env=env)

    assert result.returncode == APP_NOT_FOUND
    if trace == "on-stderr":
        # The trace shares standard error: the error is not written a second time as its copy.
        assert result.lines.count(error) == 1
        assert result.lines[-1] == error
    else:
        result.assert_stderr(error)
    if trace == "on-file":
        assert read_lines(tmp_path / "trace.txt").count(error) == 1
