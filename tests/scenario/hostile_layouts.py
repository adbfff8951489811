"""Layouts shared by the hostile-environment and memory-check scenarios: a bound copy isolated from
whatever this machine has installed, and copies and runtime roots at paths too long for the kernel
to take whole."""

import os

from conftest import RID_SUFFIX, enable_test_overrides, missing_runtime_lines

RID = "hostile-rid" + RID_SUFFIX
PATH_MAX = 4096  # counting the NUL: the longest path the kernel takes has 4095 bytes
LIBRARY_IN_ROOT = b"/host/fxr/6.0.16/libmerrow.so"


def canon(path):
    """The canonical path as the launcher reports it, in bytes."""
    return os.fsencode(os.path.realpath(path))


def isolation_env(tarvin):
    """Test-only overrides that point the install-location files at tmp/etc-velmar (made empty)
    and the default root at a missing folder, and a fixed runtime identifier."""
    config = tarvin.tmp / "etc-velmar"
    config.mkdir(exist_ok=True)
    return {"_VELMAR_TEST_INSTALL_LOCATION_PATH": str(config),
            "_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(tarvin.tmp / "no-default-root"),
            "VELMAR_RUNTIME_ID": RID}


def isolated(tarvin, name="app", files=("app.dll",), bundle_offset=None):
    """A copy bound to app.dll with its test-only overrides on and pointed by isolation_env, so
    that nothing on this machine takes part; returns (directory, copy, environment)."""
    directory = tarvin.app_dir(name, files)
    exe = tarvin.bind(directory, "app.dll", bundle_offset=bundle_offset)
    enable_test_overrides(exe)
    return directory, exe, isolation_env(tarvin)


def missing_runtime(exe, rid=RID):
    return missing_runtime_lines(canon(exe), rid)


class DeepFolder:
    """A chain of nested folders under base whose canonical path has exactly length bytes, made
    and filled through descriptors, since the kernel takes no path of PATH_MAX bytes or more."""

    def __init__(self, base, length):
        base.mkdir(parents=True, exist_ok=True)
        self.path = canon(base)
        assert length > len(self.path) + 1
        self.fd = os.open(self.path, os.O_DIRECTORY)
        while len(self.path) < length:
            room = length - len(self.path) - 1
            self.enter(b"d" * 200 if room > 255 else b"e" * room)
        assert len(self.path) == length

    def enter(self, name):
        """Makes the folder name in the current one and goes into it."""
        os.mkdir(name, dir_fd=self.fd)
        inner = os.open(name, os.O_DIRECTORY, dir_fd=self.fd)
        os.close(self.fd)
        self.fd = inner
        self.path += b"/" + name

    def write(self, name, data, mode=0o644):
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode, dir_fd=self.fd)
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        return self.path + b"/" + name

    def close(self):
        os.close(self.fd)


def deep_copy(tarvin, own_length, exe_name=b"app", library=None):
    """An isolated copy bound to app.dll at a path of own_length bytes, with app.dll beside it (and
    the fake resolver library of that variant, when given). No absolute path that long execs, so
    the copy is started by a relative one from the test's folder: returns (its folder, its path,
    the program to start, the folder to start it from)."""
    shallow = tarvin.app_dir("shallow", files=[])
    template = tarvin.bind(shallow, "app.dll")
    enable_test_overrides(template)
    folder = DeepFolder(tarvin.tmp / "deep", own_length - 1 - len(exe_name))
    try:
        exe = folder.write(exe_name, template.read_bytes(), 0o755)
        folder.write(b"app.dll", b"")
        if library is not None:
            folder.write(b"libmerrow.so", (tarvin.build.fixtures / library / "libmerrow.so").read_bytes())
    finally:
        folder.close()
    cwd = canon(tarvin.tmp)
    return folder.path, exe, b"." + exe[len(cwd):], cwd


def deep_root(tarvin, root_length, variant="startupinfo"):
    """A runtime root of root_length bytes with host/fxr/6.0.16/libmerrow.so of variant in it."""
    folder = DeepFolder(tarvin.tmp / "deep-root", root_length)
    try:
        root = folder.path
        for name in (b"host", b"fxr", b"6.0.16"):
            folder.enter(name)
        folder.write(b"libmerrow.so", (tarvin.build.fixtures / variant / "libmerrow.so").read_bytes())
    finally:
        folder.close()
    return root
