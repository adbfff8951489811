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
these copies directly, not through valgrind. Under qemu the copy's own bits mean nothing either,
since the kernel starts qemu, not the copy; but a private copy of qemu carrying a file capability
is started in secure-execution mode and hands that mode on to its guest, so on the userlands run
under qemu that copy of qemu, with the userland's loader and libraries copied where nobody can
read them, stands for the privilege. The guest's environment is given through qemu's -E, because
the host's loader cleans qemu's own environment just as the guest's loader is to clean the copy's.
"""

import dataclasses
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
# What glibc's loader removes from a secure process's environment before main; each one it
# removes shifts the rest of the environment down over the words that follow.
LOADER_CLEANED = {"TMPDIR": "/tmp", "LD_LIBRARY_PATH": "/nonexistent/lib", "LD_PRELOAD": "/nonexistent/preload.so",
                  "GCONV_PATH": "/nonexistent/gconv", "TZDIR": "/nonexistent/zoneinfo", "LOCALDOMAIN": "example.org",
                  "NLSPATH": "/nonexistent/%N", "HOSTALIASES": "/nonexistent/hosts", "RES_OPTIONS": "ndots:1",
                  "MALLOC_TRACE": "/nonexistent/mtrace", "LD_DEBUG_OUTPUT": "/nonexistent/debug"}
EMULATED = bool(os.environ.get("TARVIN_EMULATOR"))
# A copy's own privilege where the kernel starts it; qemu's where qemu does.
PRIVILEGES = (["emulator-capability"] if EMULATED
              else ["set-user-ID", "set-group-ID", "file-capability", "permitted-capability"])


def ignored_line(name):
    return b"Ignoring environment variable " + name.encode() + b": the process runs in secure-execution mode."


def passed_over_line(library):
    return (b"Ignoring [" + library + b"]: the process runs in secure-execution mode and the library or its directory"
            b" may be written by another user.")


def relative_location_line(file_path, location):
    return (b"The install_location file ['" + os.fsencode(file_path) + b"'] names the relative location '" + location
            + b"' - ignoring it.")


def nobody():
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def unprivileged_reason():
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
    reason = unprivileged_reason()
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


def set_capability(path, capability):
    setcap = shutil.which("setcap")
    if setcap is None:
        skip_for_environment("setcap is missing (Debian's libcap2-bin)")
    done = subprocess.run([setcap, capability, str(path)], capture_output=True, timeout=RUN_TIMEOUT)
    if done.returncode != 0:
        skip_for_environment("this file system takes no file capabilities: " + done.stderr.decode(errors="replace"))


def make_privileged(copy, privilege):
    """Gives a copy (owned by root) its privilege; skips when this file system cannot carry it."""
    if privilege == "set-user-ID":
        copy.chmod(0o4755)
    elif privilege == "set-group-ID":
        copy.chmod(0o2755)
    elif privilege == "file-capability":
        set_capability(copy, "cap_net_bind_service=+ep")
    else:
        set_capability(copy, "cap_net_bind_service=+p")
    assert os.stat(copy).st_uid == 0 and os.stat(copy).st_gid == 0


# The files of a userland that its loader needs to start a copy and load the fake resolver (glibc's
# loader is ld64.so.1 on s390x, ld64.so.2 on ppc64le).
USERLAND_FILES = ("ld-*", "ld64.so*", "libc.so*", "libc-*", "libdl*", "libpthread*")


def copy_userland(prefix, destination):
    """The loader and C library of the userland at prefix, copied with their links and folders;
    copied once for every copy that a scratch folder's tests start."""
    if destination.exists():
        return destination
    def ignore(directory, names):
        keep = [name for name in names if os.path.isdir(os.path.join(directory, name))
                or any(Path(name).match(pattern) for pattern in USERLAND_FILES)]
        return set(names) - set(keep)

    for top in ("lib", "lib64", "lib32"):
        if os.path.isdir(os.path.join(prefix, top)):
            shutil.copytree(os.path.join(prefix, top), destination / top, symlinks=True, ignore=ignore)
    # Without a cache of its own the loader under qemu reads the build machine's.
    cache = os.path.join(prefix, "etc", "ld.so.cache")
    if os.path.isfile(cache):
        (destination / "etc").mkdir(parents=True, exist_ok=True)
        shutil.copy2(cache, destination / "etc" / "ld.so.cache")
    return destination


def emulator_with_capability(build, scratch):
    """qemu for this userland carrying a file capability, with a copy of the userland, both in the
    scratch folder: the command prefix that starts a copy in secure-execution mode."""
    qemu = scratch / "qemu"
    shutil.copy2(shutil.which(build.emulator), qemu)
    set_capability(qemu, "cap_net_bind_service=+ep")
    userland = copy_userland(build.qemu_prefix, scratch / "userland")
    return [str(qemu), "-L", str(userland)]


class Attack:
    """One copy, privileged or not, and an attacker's root owned by nobody, in the open scratch folder."""

    def __init__(self, build, scratch, system_dirs, privilege):  # noqa: F811 (the fixture's value)
        self.tarvin = Tarvin(build, scratch)
        self.system_dirs = system_dirs
        self.system_root = self.tarvin.runtime_root(system_dirs.share_velmar, {"6.0.16": "startupinfo"})
        directory = self.tarvin.app_dir()
        self.exe = self.tarvin.bind(directory, "app.dll")
        enable_test_overrides(self.exe)
        self.emulator = None
        if privilege == "emulator-capability":
            self.emulator = emulator_with_capability(build, scratch)
        elif privilege is not None:
            make_privileged(self.exe, privilege)
        elif build.emulator:
            # Started as nobody, qemu must reach the userland, and the tree's own may lie below a
            # folder that only its owner can enter (a clone made in a 0700 directory, as many homes
            # are): nobody gets a copy of it in the scratch folder, as the privileged runs do.
            self.emulator = [shutil.which(build.emulator), "-L", str(copy_userland(build.qemu_prefix,
                                                                                   scratch / "userland"))]
        self.attacker = scratch / "attacker"
        self.root = self.tarvin.runtime_root(self.attacker, {ATTACKER_VERSION: "startupinfo"})
        config = self.attacker / "config"
        config.mkdir()
        (config / ARCH_LOCATION_FILE).write_bytes(os.fsencode(self.root) + b"\n")
        self.values = {ARCH_ROOT: self.root, "VELMAR_ROOT": self.root,
                       "_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": self.root,
                       "_VELMAR_TEST_INSTALL_LOCATION_PATH": config, "_VELMAR_TEST_DEFAULT_INSTALL_PATH": self.root}
        self.trace = self.attacker / "trace.txt"
        self.give_to_nobody()

    def give_to_nobody(self):
        """Hands everything below the attacker's folder to nobody."""
        user = nobody()
        for path in [self.attacker, *self.attacker.rglob("*")]:
            os.lchown(path, user.pw_uid, user.pw_gid)

    def run(self, env, exe=None, cwd=None):
        """Runs the copy (or exe) as nobody with env, tracing into the attacker's trace file."""
        env = {"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(self.trace), "VELMAR_RUNTIME_ID": "test" + RID_SUFFIX,
               **{key: str(value) for key, value in env.items()}}
        emulator = None
        if self.emulator is not None:
            emulator = [*self.emulator, *[part for key, value in env.items() for part in ("-E", f"{key}={value}")]]
            # qemu's own loader would only complain of them: they are for the guest.
            env = {key: value for key, value in env.items() if key not in LOADER_CLEANED}
        return self.tarvin.run(exe or self.exe, env=env, cwd=cwd, wrapper=self.system_dirs.wrapper() + as_nobody(),
                               memcheck=False, emulator=emulator)

    def run_variable(self, variable, **more):
        return self.run({variable: self.values[variable], **more})


def skip_set_group_id_under_sanitizers(build, privilege):
    if privilege == "set-group-ID" and build.native and not build.memcheck:
        # The sanitizers read their options from /proc/self/environ, which a set-group-ID process
        # may not read, and their leak check then cannot stop the process either: it ends every
        # run with a fatal error of its own. The release tree runs this copy.
        pytest.skip("the sanitizers cannot run a set-group-ID copy started by another user")


def assert_used_the_system_runtime(attack, result):
    assert result.returncode == 0
    assert only_call(result)["root"] == b"/usr/share/velmar"
    assert not attack.trace.exists()


@pytest.mark.parametrize("variable", VARIABLES)
@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_privileged_copy_ignores_the_callers_root_and_trace_file(build, open_scratch, system_dirs, privilege,
                                                                variable):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = Attack(build, open_scratch, system_dirs, privilege)

    result = attack.run_variable(variable)

    assert_used_the_system_runtime(attack, result)
    # The trace went to standard error instead, and says what was ignored, once each.
    lines = result.lines
    assert lines[1].startswith(b"Tracing enabled @ ")
    assert [line for line in lines if line.startswith(b"Ignoring ")] == [ignored_line("KESTRO_TRACEFILE"),
                                                                        ignored_line(variable)]
    assert b"Using global installation location [/usr/share/velmar] as runtime location." in lines


# glibc's loader removes these in place; the copy must find its auxiliary vector, and so its
# secure-execution mode, past the null words that the removal leaves behind.
@pytest.mark.parametrize("cleaned", sorted(LOADER_CLEANED))
@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_variables_the_loader_removes_do_not_switch_secure_execution_off(build, open_scratch, system_dirs, privilege,
                                                                         cleaned):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = Attack(build, open_scratch, system_dirs, privilege)

    result = attack.run_variable("VELMAR_ROOT", **{cleaned: LOADER_CLEANED[cleaned]})

    assert_used_the_system_runtime(attack, result)
    assert ignored_line("VELMAR_ROOT") in result.lines


@pytest.mark.parametrize("variable", VARIABLES)
def test_ordinary_copy_started_the_same_way_honours_the_callers_root_and_trace_file(build, open_scratch, system_dirs,
                                                                                   variable):
    attack = Attack(build, open_scratch, system_dirs, None)

    result = attack.run_variable(variable, TMPDIR="/tmp")

    assert result.returncode == 0
    result.assert_stderr()
    root = only_call(result)["root"]
    assert root == (canon(attack.root) if variable.startswith("VELMAR_ROOT") else os.fsencode(attack.root))
    lines = read_lines(attack.trace)
    assert b"Resolved fxr [" + root + b"/host/fxr/" + ATTACKER_VERSION.encode() + b"/libmerrow.so]..." in lines
    assert not [line for line in lines if line.startswith(b"Ignoring ")]


def test_an_ordinary_copy_runs_as_nobody_whatever_folder_holds_the_userland(build, open_scratch, system_dirs,
                                                                           tmp_path):
    if not build.emulator:
        pytest.skip("runs under qemu with a userland of the tree's; this tree's copies run on the host's")
    # The tree's userland, moved below a folder that only root may enter, as a clone's build/ is
    # when the clone lives in a 0700 directory.
    private = tmp_path / "private"
    private.mkdir(mode=0o700)
    hidden = copy_userland(build.qemu_prefix, private / "userland")
    attack = Attack(dataclasses.replace(build, qemu_prefix=str(hidden)), open_scratch, system_dirs, None)

    result = attack.run_variable("VELMAR_ROOT")

    assert result.returncode == 0, result.stderr
    assert only_call(result)["root"] == canon(attack.root)


@pytest.mark.parametrize("place", ["beside-the-application", "registered-location"])
def test_privileged_copy_keeps_the_other_places_of_the_search(build, open_scratch, system_dirs, place):
    attack = Attack(build, open_scratch, system_dirs, PRIVILEGES[0])
    if place == "beside-the-application":
        attack.tarvin.place_resolver(attack.exe.parent, "startupinfo")
        expected = canon(attack.exe.parent) + b"/"
    else:
        registered = attack.tarvin.runtime_root(open_scratch / "registered", {"6.0.16": "startupinfo"})
        (system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_bytes(os.fsencode(registered) + b"\n")
        expected = os.fsencode(registered)

    result = attack.run_variable("VELMAR_ROOT")

    assert result.returncode == 0
    assert only_call(result)["root"] == expected
    assert not attack.trace.exists()


@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_relative_registered_location_never_means_the_callers_directory(build, open_scratch, system_dirs, privilege):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = Attack(build, open_scratch, system_dirs, privilege)
    # The caller stands where a relative "velmar" would lead to a runtime of theirs.
    attack.tarvin.runtime_root(attack.attacker / "velmar", {ATTACKER_VERSION: "startupinfo"})
    attack.give_to_nobody()
    (system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_bytes(b"velmar\n")
    (system_dirs.etc_velmar / "install_location").write_bytes(os.fsencode(attack.root) + b"\n")

    result = attack.run({}, cwd=attack.attacker)

    assert_used_the_system_runtime(attack, result)
    assert relative_location_line(f"/etc/velmar/{ARCH_LOCATION_FILE}", b"velmar") in result.lines


# Where fs.protected_hardlinks is 0, anyone may hard-link a privileged copy into a folder of their
# own; root makes the link here, with the same result. The library beside the application is
# then used only when nobody but a trusted owner can have written it, its folder or a folder
# above (the caller's folder is below the caller's own, which the line names then).
@pytest.mark.parametrize("untrusted", ["callers-folder", "callers-library", "group-writable-folder",
                                       "group-writable-library"])
@pytest.mark.parametrize("privilege", PRIVILEGES)
def test_library_beside_a_hard_linked_copy_is_not_trusted(build, open_scratch, system_dirs, privilege, untrusted):
    skip_set_group_id_under_sanitizers(build, privilege)
    attack = Attack(build, open_scratch, system_dirs, privilege)
    folder = attack.attacker / "bin" if untrusted == "callers-folder" else open_scratch / "bin"
    folder.mkdir()
    (folder / "app.dll").write_bytes(b"")
    library = attack.tarvin.place_resolver(folder, "startupinfo")
    if untrusted.startswith("callers-"):
        attack.give_to_nobody()
        os.lchown(library, nobody().pw_uid, nobody().pw_gid)
    elif untrusted == "group-writable-folder":
        folder.chmod(0o775)
    else:
        library.chmod(0o775)
    # Linked last: handing the folder to nobody would hand over the copy, and its privilege with it.
    os.link(attack.exe, folder / "app")

    result = attack.run({}, exe=folder / "app")

    assert_used_the_system_runtime(attack, result)
    if untrusted == "callers-folder":
        assert (b"Ignoring [" + canon(library) + b"]: the process runs in secure-execution mode and ["
                + canon(attack.attacker) + b"] may be written by another user.") in result.lines
    else:
        assert passed_over_line(canon(library)) in result.lines
