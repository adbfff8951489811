"""A template starts only on a userland of its own C library family. Each names its family's
loader as its program interpreter (on armhf glibc's /lib/ld-linux-armhf.so.3, musl's
/lib/ld-musl-armhf.so.1), and a system of the other family has no such file: the start fails
before any code of ours runs, with nothing of the launcher's on standard error.

Under qemu, the emulator is the one that looks for the interpreter; it says so and exits 255.
On hardware the kernel's execve fails with ENOENT, which a shell reports as status 127; the host
tree shows that path with a copy of its own template whose interpreter is musl's."""

import os
import subprocess

import pytest

from conftest import RUN_TIMEOUT, missing_prerequisite

FOREIGN_USERLAND = os.environ.get("TARVIN_FOREIGN_USERLAND", "")
INTERPRETER = os.fsencode(os.environ.get("TARVIN_INTERPRETER", ""))
# The target's emulator, also for a template of the host's own architecture, which runs directly
# on its own userlands.
EMULATOR = os.environ.get("TARVIN_TARGET_EMULATOR", "")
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

    done = subprocess.run([EMULATOR, "-L", FOREIGN_USERLAND, exe], env={"FAKE_RESOLVER_RECORD": str(tmp_path / "r")},
                          capture_output=True, timeout=RUN_TIMEOUT)

    assert done.returncode == 255
    assert done.stderr == EMULATOR.encode() + b": Could not open '" + INTERPRETER + b"': No such file or directory\n"
    assert done.stdout == b""
    assert not (tmp_path / "r").exists()


def test_the_kernel_refuses_a_program_whose_interpreter_is_missing_with_status_127(build, tarvin, tmp_path):
    if not build.native or os.uname().machine != "x86_64" or os.path.exists(MUSL_HOST_INTERPRETER):
        pytest.skip("needs the x86-64 host tree on a system without musl's loader")
    exe = bound_app(tarvin)
    image = exe.read_bytes()
    assert image.count(HOST_INTERPRETER + b"\0") == 1
    exe.write_bytes(image.replace(HOST_INTERPRETER, MUSL_HOST_INTERPRETER.ljust(len(HOST_INTERPRETER), b"\0")))

    with pytest.raises(FileNotFoundError):
        subprocess.run([exe], env={}, capture_output=True, timeout=RUN_TIMEOUT)
    done = subprocess.run(["sh", "-c", 'exec "$0"', exe], env={}, capture_output=True, timeout=RUN_TIMEOUT)

    assert done.returncode == 127
    assert done.stderr.endswith(b": not found\n")
