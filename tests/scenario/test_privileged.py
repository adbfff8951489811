"""Privileged copies: set-user-ID root, set-group-ID root or carrying a file capability, and
started by an ordinary user. The kernel runs such a program in secure-execution mode, and then the
copy must not let its caller choose the runtime whose code it runs or a file it writes: the root
variables, the trace file and the test-only variables are ignored, each with a verbose line that
says so, and the search goes on with the install locations. The same copy without its privilege,
started the same way, honours every one of them.

The copies run as the user nobody against an attacker's root, owned by nobody, that holds
host/fxr/9.9.9/libmerrow.so; the runtime a privileged copy is to use sits in a stand-in
/usr/share/velmar (a private mount namespace). Everything nobody must reach lies in a scratch
folder outside pytest's, which only root may enter.

Under valgrind a set-user-ID bit or a file capability has no effect, so the release tree starts
these copies directly, not through valgrind. qemu cannot start a guest in secure-execution mode
at all; on the userlands run under qemu the unit tests of the decision stand in for this file.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (ARCH_LOCATION_FILE, ARCH_ROOT, RID_SUFFIX, RUN_TIMEOUT, Tarvin, enable_test_overrides, read_lines,
                      skip_for_environment)
from search_layouts import canon, only_call, system_dirs  # noqa: F401 (a fixture)

ATTACKER_VERSION = "9.9.9"
VARIABLES = [ARCH_ROOT, "VELMAR_ROOT", "_VELMAR_TEST_GLOBALLY_REGISTERED_PATH",
             "_VELMAR_TEST_INSTALL_LOCATION_PATH", "_VELMAR_TEST_DEFAULT_INSTALL_PATH"]
PRIVILEGES = ["set-user-ID", "set-group-ID", "file-capability"]


def ignored_line(name):
    return b"Ignoring environment variable " + name.encode() + b": the process runs in secure-execution mode."


def nobody():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def unprivileged_reason(build):
    """Why this machine cannot run a privileged copy as another user, or None."""
    if os.geteuid() != 0:
        return "making a set-user-ID-root copy and starting it as another user needs root"
    if nobody() is None or shutil.which("setpriv") is None:
        return "the user nobody or setpriv is missing"
    return None


@pytest.fixture
def open_scratch(build, request):
    """A folder that nobody may enter and write in (sticky, like /tmp), on a file system that
    honours set-user-ID bits; removed after the test unless the test failed."""
    if build.emulator:
        pytest.skip(f"{build.emulator} cannot start a guest in secure-execution mode"
                    " (the unit tests of the glibc trees cover its detection)")
    reason = unprivileged_reason(build)
    if reason:
        skip_for_environment(reason)
    folder = Path(tempfile.mkdtemp(prefix="tarvin-privileged-"))
    folder.chmod(0o1777)
    failed_before = request.session.testsfailed
    try:
        if os.statvfs(folder).f_flag & os.ST_NOSUID:
            skip_for_environment(f"{folder.parent} is mounted nosuid")
        probe = subprocess.run(as_nobody() + ["sh", "-c", 'touch "$0/probe" && rm "$0/probe"', str(folder)],
                               capture_output=True, timeout=RUN_TIMEOUT)
        if probe.returncode != 0:
            skip_for_environment(f"nobody cannot write in {folder}: " + probe.stderr.decode(errors="replace").strip())
        yield folder
    finally:
        if request.session.testsfailed == failed_before:
            shutil.rmtree(folder, ignore_errors=True)


def as_nobody():
    user = nobody()
    return [shutil.which("setpriv"), f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", "--"]


def make_privileged(copy, privilege):
    """Gives a copy (owned by root) its privilege; skips when this file system cannot carry it."""
    if privilege == "set-user-ID":
        copy.chmod(0o4755)
    elif privilege == "set-group-ID":
        copy.chmod(0o2755)
    else:
        setcap = shutil.which("setcap")
        if setcap is None:
            skip_for_environment("setcap is missing (Debian's libcap2-bin)")
        done = subprocess.run([setcap, "cap_net_bind_service=+ep", str(copy)], capture_output=True,
                              timeout=RUN_TIMEOUT)
        if done.returncode != 0:
            skip_for_environment("this file system takes no file capabilities: " + done.stderr.decode(errors="replace"))
    assert os.stat(copy).st_uid == 0 and os.stat(copy).st_gid == 0


class Attack:
    """One copy, privileged or not, and an attacker's root owned by nobody, in the open scratch folder."""

    def __init__(self, build, scratch, system_dirs, privilege):  # noqa: F811 (the fixture's value)
        self.tarvin = Tarvin(build, scratch)
        self.system_dirs = system_dirs
        self.system_root = self.tarvin.runtime_root(system_dirs.share_velmar, {"6.0.16": "startupinfo"})
        directory = self.tarvin.app_dir()
        self.exe = self.tarvin.bind(directory, "app.dll")
        enable_test_overrides(self.exe)
        if privilege is not None:
            make_privileged(self.exe, privilege)
        self.root = self.tarvin.runtime_root(scratch / "attacker", {ATTACKER_VERSION: "startupinfo"})
        config = scratch / "attacker" / "config"
        config.mkdir()
        (config / ARCH_LOCATION_FILE).write_bytes(os.fsencode(self.root) + b"\n")
        self.values = {ARCH_ROOT: self.root, "VELMAR_ROOT": self.root,
                       "_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": self.root,
                       "_VELMAR_TEST_INSTALL_LOCATION_PATH": config, "_VELMAR_TEST_DEFAULT_INSTALL_PATH": self.root}
        user = nobody()
        for path in [scratch / "attacker", *(scratch / "attacker").rglob("*")]:
            os.lchown(path, user.pw_uid, user.pw_gid)
        self.trace = scratch / "attacker" / "trace.txt"

    def run(self, variable):
        env = {"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(self.trace), variable: str(self.values[variable]),
               "VELMAR_RUNTIME_ID": "test" + RID_SUFFIX}
        return self.tarvin.run(self.exe, env=env, wrapper=self.system_dirs.wrapper() + as_nobody(), memcheck=False)


@pytest.mark.parametrize("variable", VARIABLES)
@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_privileged_copy_ignores_the_callers_root_and_trace_file(build, open_scratch, system_dirs, privilege,
                                                                variable):
    if privilege == "set-group-ID" and build.native and not build.memcheck:
        # The sanitizers read their options from /proc/self/environ, which a set-group-ID process
        # may not read, and their leak check then cannot stop the process either: it ends every
        # run with a fatal error of its own. The release tree runs this copy.
        pytest.skip("the sanitizers cannot run a set-group-ID copy started by another user")
    attack = Attack(build, open_scratch, system_dirs, privilege)

    result = attack.run(variable)

    assert result.returncode == 0
    assert only_call(result)["root"] == b"/usr/share/velmar"
    assert not attack.trace.exists()
    # The trace went to standard error instead, and says what was ignored, once each.
    lines = result.lines
    assert lines[1].startswith(b"Tracing enabled @ ")
    assert [line for line in lines if line.startswith(b"Ignoring ")] == [ignored_line("KESTRO_TRACEFILE"),
                                                                        ignored_line(variable)]
    assert b"Using global installation location [/usr/share/velmar] as runtime location." in lines


@pytest.mark.parametrize("variable", VARIABLES)
def test_ordinary_copy_started_the_same_way_honours_the_callers_root_and_trace_file(build, open_scratch, system_dirs,
                                                                                   variable):
    attack = Attack(build, open_scratch, system_dirs, None)

    result = attack.run(variable)

    assert result.returncode == 0
    result.assert_stderr()
    root = only_call(result)["root"]
    assert root == (canon(attack.root) if variable.startswith("VELMAR_ROOT") else os.fsencode(attack.root))
    lines = read_lines(attack.trace)
    assert b"Resolved fxr [" + root + b"/host/fxr/" + ATTACKER_VERSION.encode() + b"/libmerrow.so]..." in lines
    assert not [line for line in lines if line.startswith(b"Ignoring ")]


@pytest.mark.parametrize("place", ["beside-the-application", "registered-location"])
def test_privileged_copy_keeps_the_other_places_of_the_search(build, open_scratch, system_dirs, place):
    attack = Attack(build, open_scratch, system_dirs, "set-user-ID")
    if place == "beside-the-application":
        attack.tarvin.place_resolver(attack.exe.parent, "startupinfo")
        expected = canon(attack.exe.parent) + b"/"
    else:
        registered = attack.tarvin.runtime_root(system_dirs.base / "registered", {"6.0.16": "startupinfo"})
        (system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_bytes(os.fsencode(registered) + b"\n")
        expected = os.fsencode(registered)

    result = attack.run("VELMAR_ROOT")

    assert result.returncode == 0
    assert only_call(result)["root"] == expected
    assert not attack.trace.exists()
