"""A template starts only on a userland of its own C library family. Each names its family's
loader as its program interpreter (on armhf glibc's /lib/ld-linux-armhf.so.3, musl's
/lib/ld-musl-armhf.so.1), and a system of the other family has no such file: the start fails
before any code of ours runs, with nothing of the launcher's on standard error.

Under qemu, the emulator is the one that looks for the interpreter; it says so and exits 255.
On hardware the kernel's execve fails with ENOENT, which a shell reports as status 127. The
x86-64 templates meet that path on the host: the musl one directly on the host's glibc userland,
the glibc one in a root made of the musl userland, and the host tree with a copy of its own
template whose interpreter is musl's."""

import os
import shutil
import subprocess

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


def test_template_does_not_start_on_the_userland_of_the_other_c_library(build, tarvin, tmp_path):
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
        done = subprocess.run([EMULATOR, "-L", FOREIGN_USERLAND, exe], env={"FAKE_RESOLVER_RECORD": str(record)},
                              capture_output=True, timeout=RUN_TIMEOUT)

        assert done.returncode == 255
        assert done.stderr == EMULATOR.encode() + b": Could not open '" + INTERPRETER + b"': No such file or directory\n"
        assert done.stdout == b""
    elif FOREIGN_USERLAND == "/":
        # The host's own userland.
        if os.path.exists(INTERPRETER):
            skip_for_environment(f"this system has {os.fsdecode(INTERPRETER)}, so the template can start here")
        assert_the_kernel_refuses(exe, {"FAKE_RESOLVER_RECORD": str(record)})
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


def assert_the_kernel_refuses(exe, env):
    with pytest.raises(FileNotFoundError):
        subprocess.run([exe], env=env, capture_output=True, timeout=RUN_TIMEOUT)
    done = subprocess.run(["sh", "-c", 'exec "$0"', exe], env=env, capture_output=True, timeout=RUN_TIMEOUT)

    assert done.returncode == 127
    assert done.stderr.endswith(b": not found\n")
    assert done.stdout == b""


def test_the_kernel_refuses_a_program_whose_interpreter_is_missing_with_status_127(build, tarvin, tmp_path):
    if not build.native or os.uname().machine != "x86_64" or os.path.exists(MUSL_HOST_INTERPRETER):
        pytest.skip("needs the x86-64 host tree on a system without musl's loader")
    exe = bound_app(tarvin)
    image = exe.read_bytes()
    assert image.count(HOST_INTERPRETER + b"\0") == 1
    exe.write_bytes(image.replace(HOST_INTERPRETER, MUSL_HOST_INTERPRETER.ljust(len(HOST_INTERPRETER), b"\0")))

    assert_the_kernel_refuses(exe, {})
