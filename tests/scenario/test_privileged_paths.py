"""A privileged copy trusts a place only when the whole path to its library is beyond its caller's
reach: every directory from "/" down owned by root (or by the effective user of a copy set-user-ID
to another user), none writable by its group or others unless it is a sticky directory of root's,
and no symbolic link on the way: a link below a trusted folder is followed, and the path it leads
to must pass on its own, from "/", and is what gets loaded. Otherwise whoever may rename a
directory above the place can swap in a tree of their own between the copy's checks and the
loader's open.

Two kinds of test, for every privilege (test_privileged.py has the machinery: the scratch folder
that nobody may enter, the stand-in /usr/share/velmar, qemu with a capability for the emulated
userlands):

- a table of layouts with one untrusted component each, which the copy must pass over with the
  verbose line that names that component;
- races: the user nobody swaps directories with renameat2(RENAME_EXCHANGE) in a loop while the copy
  is started a few hundred times as nobody; the caller's library (the fake resolver that exports
  merrow_main alone, so its call shows in the record) must never run. Where a launch finds no
  trusted place, the stand-in /usr/share/velmar gives it the system's runtime.

A launch of the races costs some 2 ms natively, 10 ms under the sanitizers and 25 ms under qemu,
hence fewer launches there.
"""

import os
import subprocess
import sys
import time

import pytest

from conftest import (ARCH_LOCATION_FILE, CHECKER_REPORT, RESOLVER_NOT_FOUND, RID_SUFFIX, RUN_TIMEOUT, SANITIZER_ENV,
                      Tarvin, missing_runtime_lines, parse_record, skip_for_environment, split_lines)
from search_layouts import canon, only_call, system_dirs  # noqa: F401 (a fixture)
from test_privileged import (EMULATED, PRIVILEGES, as_nobody, emulator_with_capability, make_privileged,  # noqa: F401
                             nobody, open_scratch, skip_set_group_id_under_sanitizers)

SYSTEM_ROOT = b"/usr/share/velmar"
RID = "test" + RID_SUFFIX
GOOD = "startupinfo"  # root's resolver: merrow_main_startupinfo
CALLERS = "plain"  # the caller's: merrow_main alone, which no trusted place holds
CALLERS_ENTRY = "merrow_main"

# RENAME_EXCHANGE swaps two names atomically, so each name always exists and names one tree or
# the other; the loop never sleeps, so every launch meets it at some point of its work.
SWAPPER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
first, second = (os.fsencode(name) for name in sys.argv[1:3])
if libc.renameat2(-100, first, -100, second, 2) != 0:
    sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
print("swapping", flush=True)
while True:
    libc.renameat2(-100, first, -100, second, 2)
"""


def give_to_nobody(*paths):
    user = nobody()
    for top in paths:
        for path in [top, *top.rglob("*")]:
            os.lchown(path, user.pw_uid, user.pw_gid)


class Layouts:
    """Copies and runtimes in the open scratch folder, privileged as the test asks."""

    def __init__(self, build, scratch, system_dirs, privilege):  # noqa: F811 (the fixture's value)
        self.build = build
        self.scratch = scratch
        self.tarvin = Tarvin(build, scratch)
        self.system_dirs = system_dirs
        self.privilege = privilege
        self.tarvin.runtime_root(system_dirs.share_velmar, {"6.0.16": GOOD})
        self.emulator = emulator_with_capability(build, scratch) if privilege == "emulator-capability" else None

    def copy(self, folder, options=()):
        """A privileged copy folder/app bound to app.dll (binding drops set-ID bits, so it is made
        privileged afterwards)."""
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "app.dll").write_bytes(b"")
        exe = self.tarvin.bind(folder, "app.dll", options=options)
        if self.emulator is None:
            make_privileged(exe, self.privilege)
        return exe

    def runtime(self, root, variant=GOOD):
        return self.tarvin.runtime_root(root, {"6.0.16": variant})

    def command(self, exe, env):
        """The command that starts exe as nobody with its privilege, and the environment to give it."""
        env = {**(SANITIZER_ENV if self.build.native else {}), **env}
        emulator = self.emulator
        if emulator is not None:
            # The host's loader would clean qemu's own environment: the guest's goes through -E.
            emulator = [*emulator, *[part for key, value in env.items() for part in ("-E", f"{key}={value}")]]
            env = {}
        return [*as_nobody(), *self.tarvin.command(exe, memcheck=False, emulator=emulator)], env

    def run(self, exe, env):
        """One launch of exe as nobody where the stand-ins are seen: (status, stderr lines, calls)."""
        record = self.scratch / f"record-{time.monotonic_ns()}"
        command, env = self.command(exe, {"FAKE_RESOLVER_RECORD": str(record), **env})
        done = subprocess.run([*self.system_dirs.wrapper(), *command], env=env, capture_output=True,
                              timeout=RUN_TIMEOUT)
        assert done.returncode >= 0, f"the copy died of signal {-done.returncode}: {done.stderr!r}"
        assert not CHECKER_REPORT.search(done.stderr), done.stderr.decode(errors="replace")
        calls = parse_record(record.read_bytes()) if record.exists() else []
        return done.returncode, split_lines(done.stderr), calls

    def race(self, exe, first, second):
        """Starts exe a few hundred times as nobody while nobody swaps first and second; returns
        the exit statuses and the calls recorded by whichever resolvers ran."""
        launches = 200 if self.emulator is not None or (self.build.native and not self.build.memcheck) else 400
        record = self.scratch / "race-record"
        errors = self.scratch / "race-stderr"
        command, env = self.command(exe, {"FAKE_RESOLVER_RECORD": str(record)})
        loop = ('{ n=$1; shift; i=0; while [ "$i" -lt "$n" ]; do "$@" </dev/null >/dev/null 2>>"$0"; echo $?;'
                ' i=$((i + 1)); done; }')
        swapper = subprocess.Popen([*as_nobody(), sys.executable, "-c", SWAPPER, str(first), str(second)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            if swapper.stdout.readline() != b"swapping\n":
                swapper.wait(RUN_TIMEOUT)
                skip_for_environment("this file system cannot swap two names: " + swapper.stderr.read().decode())
            done = subprocess.run([*self.system_dirs.wrapper(loop, str(errors)), str(launches), *command], env=env,
                                  capture_output=True, timeout=RUN_TIMEOUT + launches)
        finally:
            swapper.kill()
            swapper.wait()
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        output = errors.read_bytes() if errors.exists() else b""
        assert not CHECKER_REPORT.search(output), output.decode(errors="replace")[:4000]
        statuses = [int(line) for line in done.stdout.split()]
        assert len(statuses) == launches
        return statuses, parse_record(record.read_bytes()) if record.exists() else []


@pytest.fixture(params=PRIVILEGES)
def layouts(request, build, open_scratch, system_dirs):  # noqa: F811 (fixtures)
    skip_set_group_id_under_sanitizers(build, request.param)
    return Layouts(build, open_scratch, system_dirs, request.param)


def passed_over_line(library, part, why):
    return (b"Ignoring [" + library + b"]: the process runs in secure-execution mode and [" + part + b"] " + why
            + b".")


def runtime_dir_line(root, part, why):
    return (b"Ignoring the runtime directory [" + root + b"]: the process runs in secure-execution mode and [" + part
            + b"] " + why + b".")


WRITABLE = b"may be written by another user"


def spoil(path, flaw):
    """Gives path the flaw: the caller's, writable by the group or by others, or a link to a copy of
    itself that is the caller's. Returns the path of the part at fault that the copy names."""
    if flaw == "callers":
        os.lchown(path, nobody().pw_uid, nobody().pw_gid)
    elif flaw == "group-writable":
        path.chmod(0o775)
    elif flaw == "others-writable":
        path.chmod(0o757)
    else:
        real = link_to_itself(path)
        give_to_nobody(real)
        return real
    return path


def link_to_itself(path):
    """Moves path to path-real and leaves a link to it in its place; returns the new place."""
    real = path.with_name(path.name + "-real")
    path.rename(real)
    path.symlink_to(real.name)
    return real


FLAWS = ["callers", "group-writable", "others-writable", "link"]


@pytest.mark.parametrize("flaw", FLAWS)
@pytest.mark.parametrize("place", ["beside-the-application", "runtime-directory", "registered-location"])
def test_a_place_below_one_untrusted_component_is_passed_over(layouts, place, flaw):
    # The component at fault lies above the place where the copy's paths are canonical, and at
    # the one step below the place that a link can take: the library beside the application, the
    # version directory, or (a registered location being used as written) the ancestor itself. A
    # link leads to the caller's part, which the line names in the path the link leads to.
    ancestor = layouts.scratch / "a"
    if place == "beside-the-application":
        exe = layouts.copy(ancestor / "bin")
        library = layouts.tarvin.place_resolver(ancestor / "bin", GOOD)
        at_fault = spoil(library if flaw == "link" else ancestor, flaw)
        if flaw == "link":
            expected = [b"Ignoring [" + canon(at_fault) + b"]: the process runs in secure-execution mode and the library"
                        b" or its directory may be written by another user."]
        else:
            expected = [passed_over_line(canon(ancestor) + b"/bin/libmerrow.so", canon(ancestor), WRITABLE)]
    elif place == "runtime-directory":
        exe = layouts.copy(ancestor / "bin", options=["--runtime-dir", "../runtime"])
        root = layouts.runtime(ancestor / "runtime")
        at_fault = spoil(root / "host" / "fxr" / "6.0.16" if flaw == "link" else ancestor, flaw)
        expected = [runtime_dir_line(canon(root), canon(at_fault), WRITABLE)]
    else:
        exe = layouts.copy(layouts.scratch / "bin")
        root = layouts.runtime(ancestor / "velmar")
        at_fault = spoil(ancestor, flaw)
        (layouts.system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_bytes(os.fsencode(root) + b"\n")
        # Used as written, until a link makes the copy take the path it leads to.
        written = canon(at_fault) if flaw == "link" else os.fsencode(ancestor)
        expected = [passed_over_line(written + b"/velmar/host/fxr/6.0.16/libmerrow.so", written, WRITABLE)]

    status, lines, calls = layouts.run(exe, {"KESTRO_TRACE": "1", "VELMAR_RUNTIME_ID": RID})

    assert [line for line in lines if line.startswith(b"Ignoring [") or line.startswith(b"Ignoring the ")] == expected
    if place == "registered-location":
        # The administrator's choice, and no place after it: the search ends there.
        assert status == RESOLVER_NOT_FOUND
        assert lines[-12:] == missing_runtime_lines(canon(exe), RID)
        assert calls == []
    else:
        assert status == 0
        assert only_call_of(calls)["root"] == SYSTEM_ROOT


@pytest.mark.parametrize("place", ["beside-the-application", "runtime-directory", "registered-location"])
def test_a_link_that_root_placed_is_followed_and_the_library_loaded_by_its_real_path(layouts, place):
    # A location that leads to where the runtime really is, or a version linked to another, is the
    # administrator's to make: the copy takes the place, and loads the library by the path the
    # links lead to, which it has walked without following any.
    ancestor = layouts.scratch / "a"
    if place == "beside-the-application":
        exe = layouts.copy(ancestor / "bin")
        real = link_to_itself(layouts.tarvin.place_resolver(ancestor / "bin", GOOD))
        loaded, root = canon(real), canon(ancestor / "bin") + b"/"
    elif place == "runtime-directory":
        exe = layouts.copy(ancestor / "bin", options=["--runtime-dir", "../runtime"])
        runtime = layouts.runtime(ancestor / "runtime")
        real = link_to_itself(runtime / "host" / "fxr" / "6.0.16")
        loaded, root = canon(real) + b"/libmerrow.so", canon(runtime)
    else:
        exe = layouts.copy(layouts.scratch / "bin")
        runtime = layouts.runtime(ancestor / "velmar")
        real = link_to_itself(ancestor)
        (layouts.system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_bytes(os.fsencode(runtime) + b"\n")
        loaded, root = canon(real) + b"/velmar/host/fxr/6.0.16/libmerrow.so", os.fsencode(runtime)

    status, lines, calls = layouts.run(exe, {"KESTRO_TRACE": "1"})

    assert status == 0, lines
    assert [line for line in lines if line.startswith(b"Ignoring")] == []
    assert b"Invoking fx resolver [" + loaded + b"] merrow_main_startupinfo" in lines
    assert only_call_of(calls)["root"] == root


def only_call_of(calls):
    entries = [call for call in calls if call["entry"] != "merrow_set_error_writer"]
    assert len(entries) == 1, calls
    return entries[0]


def assert_never_ran_the_callers_library(statuses, calls):
    assert [call for call in calls if call["entry"] == CALLERS_ENTRY] == []
    # The layout works only if the copy gets to a resolver at all; how often depends on where the
    # swaps fall (a launch that meets the caller's tree at exec time finds no copy to start), which
    # under qemu and a busy machine is a few percent of the launches.
    assert 0 in statuses, sorted(set(statuses))


def test_renaming_the_folder_above_a_runtime_directory_never_swaps_in_the_callers_runtime(layouts):
    # Root's copy and runtime in a folder of root's, inside a folder of the caller's: the caller
    # swaps that folder with one of its own, whose runtime holds the caller's library.
    callers = layouts.scratch / "callers"
    tree = callers / "tree"
    layouts.copy(tree / "bin", options=["--runtime-dir", "../runtime"])
    layouts.runtime(tree / "runtime")
    decoy = callers / "decoy"
    (decoy / "bin").mkdir(parents=True)
    (decoy / "bin" / "app.dll").write_bytes(b"")
    layouts.runtime(decoy / "runtime", CALLERS)
    give_to_nobody(decoy)
    callers.chmod(0o755)
    os.lchown(callers, nobody().pw_uid, nobody().pw_gid)

    statuses, calls = layouts.race(tree / "bin" / "app", tree, decoy)

    assert_never_ran_the_callers_library(statuses, calls)


def hard_linked_copy(layouts, options=()):
    """Root's copy in a folder of root's, hard-linked (by root, as anyone may where
    fs.protected_hardlinks is 0) into callers/bin, a folder of the caller's."""
    exe = layouts.copy(layouts.scratch / "root" / "bin", options=options)
    callers = layouts.scratch / "callers"
    (callers / "bin").mkdir(parents=True)
    (callers / "bin" / "app.dll").write_bytes(b"")
    return exe, callers


def test_swapping_a_runtime_directory_with_a_link_to_roots_never_swaps_in_the_callers_runtime(layouts):
    exe, callers = hard_linked_copy(layouts, options=["--runtime-dir", "../runtime"])
    roots = layouts.runtime(layouts.scratch / "root" / "runtime")
    layouts.runtime(callers / "runtime", CALLERS)
    (callers / "alias").symlink_to(roots)
    give_to_nobody(callers)
    os.link(exe, callers / "bin" / "app")

    statuses, calls = layouts.race(callers / "bin" / "app", callers / "runtime", callers / "alias")

    assert_never_ran_the_callers_library(statuses, calls)


def test_swapping_the_folder_of_a_hard_link_with_a_link_to_roots_never_loads_the_callers_library(layouts):
    exe, callers = hard_linked_copy(layouts)
    layouts.tarvin.place_resolver(exe.parent, GOOD)
    layouts.tarvin.place_resolver(callers / "bin", CALLERS)
    (callers / "alias").symlink_to(exe.parent)
    give_to_nobody(callers)
    os.link(exe, callers / "bin" / "app")

    statuses, calls = layouts.race(callers / "bin" / "app", callers / "bin", callers / "alias")

    assert_never_ran_the_callers_library(statuses, calls)
