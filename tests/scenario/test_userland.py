"""A template starts only on a userland of its own C library family. Each names its family's
loader as its program interpreter (on armhf glibc's /lib/ld-linux-armhf.so.3, musl's
/lib/ld-musl-armhf.so.1), and a system of the other family has no such file: the start fails
before any code of ours runs, with nothing of the launcher's on standard error.

Under qemu, the emulator is the one that looks for the interpreter; it says so and exits 255.
On hardware the kernel's execve fails with ENOENT, which a shell reports as status 127. The
x86-64 templates meet that path on the host: the musl one directly on the host's glibc userland,
the glibc one in a root made of the musl userland, and the host tree with a copy of its own
template whose interpreter is musl's. A host that has musl's loader as well (Debian's musl
package installs it), or the loader of an emulated template (Debian's libc6-i386 installs i386
glibc's), runs those cases in a private mount namespace that hides it."""

import errno
import os
import shutil
import subprocess
import sys

import pytest

from conftest import RUN_TIMEOUT, missing_prerequisite, skip_for_environment

FOREIGN_USERLAND = os.environ.get("TARVIN_FOREIGN_USERLAND", "")
INTERPRETER = os.fsencode(os.environ.get("TARVIN_INTERPRETER", ""))
# What runs the template on that userland; empty for a template of the host's own architecture,
# which the kernel starts.
EMULATOR = os.environ.get("TARVIN_FOREIGN_EMULATOR", "")
HOST_INTERPRETER = b"/lib64/ld-linux-x86-64.so.2"
MUSL_HOST_INTERPRETER = b"/lib/ld-musl-x86_64.so.1"


def bound_app(tarvin):
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    tarvin.place_resolver(directory, "startupinfo")
    return exe


def test_template_does_not_start_on_the_userland_of_the_other_c_library(build, tarvin, tmp_path, request):
    if build.native:
        pytest.skip("the host tree has no userland of the other family; see the kernel's case below")
    if not FOREIGN_USERLAND:
        pytest.skip("cmake/targets.cmake has no musl target of this architecture, so no musl userland")
    if not os.path.isdir(FOREIGN_USERLAND):
        missing_prerequisite(f"no userland of the other C library family at {FOREIGN_USERLAND!r}"
                             " (configuring the tree makes the musl one)")
    exe = bound_app(tarvin)
    record = tmp_path / "r"

    if EMULATOR:
        # qemu takes a file missing under its prefix from the host, which may have the loader of a
        # foreign architecture (Debian's libc6-i386 installs /lib/ld-linux.so.2).
        prefix = without(INTERPRETER, request)
        done = subprocess.run([*prefix, EMULATOR, "-L", FOREIGN_USERLAND, exe], env={"FAKE_RESOLVER_RECORD": str(record)},
                              capture_output=True, timeout=RUN_TIMEOUT)

        assert done.returncode == 255
        assert done.stderr == EMULATOR.encode() + b": Could not open '" + INTERPRETER + b"': No such file or directory\n"
        assert done.stdout == b""
    elif FOREIGN_USERLAND == "/":
        # The host's own userland.
        assert_the_kernel_refuses(exe, {"FAKE_RESOLVER_RECORD": str(record)}, without(INTERPRETER, request))
    else:
        # tmp_path becomes the root of a musl system: its loader and libc, and the application.
        if os.geteuid() != 0:
            skip_for_environment("starting a program in a root of the musl userland needs root (chroot)")
        shutil.copytree(os.path.join(FOREIGN_USERLAND, "lib"), tmp_path / "lib", symlinks=True)
        inside = "/" + str(exe.relative_to(tmp_path))
        done = subprocess.run(["chroot", tmp_path, inside], executable=shutil.which("chroot"),
                              env={"FAKE_RESOLVER_RECORD": "/r"}, capture_output=True, timeout=RUN_TIMEOUT)

        assert done.returncode == 127
        assert done.stderr == b"chroot: failed to run command '" + inside.encode() + b"': No such file or directory\n"
        assert done.stdout == b""
    assert not record.exists()


# Starts its first argument with execve and exits with the error number of the failure.
EXECVE = "import os, sys\ntry:\n    os.execv(sys.argv[1], sys.argv[1:2])\nexcept OSError as error:\n    sys.exit(error.errno)"


def without(path, request):
    """A command prefix under which path does not exist: nothing on a system that lacks it, else a
    private mount namespace with an empty file system over the directory that really holds it (the
    loader is a link into musl's own library directory). Skips the test where that cannot be had."""
    path = os.fsdecode(path)
    if not os.path.exists(path):
        return []
    hidden = os.path.dirname(os.path.realpath(path))
    prefix = request.getfixturevalue("private_mounts")(shutil.which("mount") + ' -t tmpfs tarvin-hidden "$0"', hidden)
    # Hiding must leave the host's own programs able to start, or every check below would fail
    # for the wrong reason.
    probe = subprocess.run([*prefix, sys.executable, "-c", "import os, sys; sys.exit(os.path.exists(sys.argv[1]))",
                            path], capture_output=True, timeout=RUN_TIMEOUT)
    if probe.returncode != 0:
        skip_for_environment(f"this system has {path}, which would start the program, and hiding {hidden} in a"
                             " private mount namespace failed: " + probe.stderr.decode(errors="replace").strip())
    return prefix


def assert_the_kernel_refuses(exe, env, prefix=()):
    done = subprocess.run([*prefix, sys.executable, "-c", EXECVE, exe], env=env, capture_output=True,
                          timeout=RUN_TIMEOUT)
    assert (done.returncode, done.stdout, done.stderr) == (errno.ENOENT, b"", b"")
    done = subprocess.run([*prefix, "sh", "-c", 'exec "$0"', exe], env=env, capture_output=True, timeout=RUN_TIMEOUT)

    assert done.returncode == 127
    assert done.stderr.endswith(b": not found\n")
    assert done.stdout == b""


def test_the_kernel_refuses_a_program_whose_interpreter_is_missing_with_status_127(build, tarvin, request):
    if not build.native or os.uname().machine != "x86_64":
        pytest.skip("needs the x86-64 host tree")
    exe = bound_app(tarvin)
    image = exe.read_bytes()
    assert image.count(HOST_INTERPRETER + b"\0") == 1
    exe.write_bytes(image.replace(HOST_INTERPRETER, MUSL_HOST_INTERPRETER.ljust(len(HOST_INTERPRETER), b"\0")))

    assert_the_kernel_refuses(exe, {}, without(MUSL_HOST_INTERPRETER, request))
