"""Layouts and expected trace lines for the scenario tests of the resolver search: where the
launcher looks for libmerrow.so, which runtime root it settles on, and how it picks the newest
host/fxr version.

Most tests use the `search` fixture: a bound copy with the test-only variables switched on, whose
configuration directory and default root point into the test's tmp_path, so that the machine's
own /etc/velmar and /usr/share/velmar never play a part. The `system_dirs` fixture is for the
few tests that must see those fixed paths: it runs a copy in a private mount namespace in which
/etc/velmar and /usr/share/velmar are replaced by folders of the test.
"""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import (ARCH_LOCATION_FILE, RID_SUFFIX, RUN_TIMEOUT, as_bytes, enable_test_overrides,
                      missing_runtime_lines, read_lines, skip_for_environment)

RID = "test.1" + RID_SUFFIX
STARTUPINFO = "merrow_main_startupinfo"
BINDING_LINE = b"The managed DLL bound to this executable is: 'app.dll'"
MISSING_ROOT_STATUS = 131  # resolver_not_found, as a parent process sees it


def canon(path):
    """The canonical path, in bytes, as the launcher reports it."""
    return os.fsencode(os.path.realpath(path))


def slash(directory):
    """A directory's canonical path with the trailing '/' that the launcher gives it."""
    return canon(directory) + b"/"


def trace_env(trace_file, verbosity="4"):
    """Environment that turns the trace on at a verbosity, into a file (None: onto stderr)."""
    env = {"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": verbosity}
    if trace_file is not None:
        env["KESTRO_TRACEFILE"] = str(trace_file)
    return env


def search_part(lines):
    """The trace lines the search leaves: after the binding line, up to the hand-over (if any)."""
    assert lines is not None, "the trace file was not written"
    start = lines.index(BINDING_LINE) + 1
    for end in range(start, len(lines)):
        if lines[end].startswith(b"Invoking fx resolver ["):
            return lines[start:end]
    return lines[start:]


def env_root_line(name, root):
    return b"Using environment variable " + name.encode() + b"=[" + as_bytes(root) + b"] as runtime location."


def global_root_line(location):
    return b"Using global installation location [" + as_bytes(location) + b"] as runtime location."


def not_found_line(name, value):
    return b"Did not find [" + name.encode() + b"] directory [" + as_bytes(value) + b"]"


def install_file_lines(config_dir, arch=None, generic=None):
    """The verbose lines of the install-location lookup in config_dir (str or bytes).

    arch / generic: None when the file is absent, else the line that ends its own part (for the
    generic file None also when it is never reached, see generic_read)."""
    config = as_bytes(config_dir)
    arch_file = config + b"/" + ARCH_LOCATION_FILE.encode()
    generic_file = config + b"/install_location"
    lines = [b"Looking for architecture specific install_location file in '" + arch_file + b"'."]
    if arch is not None:
        return lines + [arch]
    lines.append(b"The install_location file ['" + arch_file + b"'] does not exist - skipping.")
    lines.append(b"Looking for install_location file in '" + generic_file + b"'.")
    if generic is not None:
        return lines + [generic]
    return lines + [b"The install_location file ['" + generic_file + b"'] does not exist - skipping."]


def using_location_line(location):
    return b"Using install location '" + as_bytes(location) + b"'."


def no_location_line(file_path):
    return b"Did not find any install location in '" + as_bytes(file_path) + b"'."


def relative_location_line(file_path, location):
    return (b"The install_location file ['" + as_bytes(file_path) + b"'] names the relative location '"
            + as_bytes(location) + b"' - ignoring it.")


def open_failure_line(file_path, reason):
    return b"The install_location file ['" + as_bytes(file_path) + b"'] failed to open: " + as_bytes(reason) + b"."


def fxr_of(root):
    """root (str or bytes) joined with host and fxr as the launcher joins them: one '/' between
    the parts, none added after a root that already ends in '/'."""
    root = as_bytes(root)
    return root + (b"host/fxr" if root.endswith(b"/") else b"/host/fxr")


def newest_lines(fxr_dir, listed, chosen):
    """The trace of a successful choice below fxr_dir (bytes): listed names, then the winner."""
    fxr = as_bytes(fxr_dir)
    version_dir = fxr + b"/" + as_bytes(chosen)
    return [
        b"Reading fx resolver directory=[" + fxr + b"]",
        *[b"Considering fxr version=[" + as_bytes(name) + b"]..." for name in listed],
        b"Detected latest fxr version=[" + version_dir + b"]...",
        b"Resolved fxr [" + version_dir + b"/libmerrow.so]...",
    ]


def one_version_lines(root):
    """The choice below a root (str or bytes) whose host/fxr holds 6.0.16 alone."""
    return newest_lines(fxr_of(root), ["6.0.16"], "6.0.16")


def listing(fxr_dir):
    """The names list_directories yields: readdir's order (os.listdir keeps it), directories and
    links to directories only."""
    return [name for name in os.listdir(fxr_dir) if os.path.isdir(os.path.join(fxr_dir, name))]


def summary_line(app_dir_text, variable, global_location, config_dir):
    return (b"The required library libmerrow.so could not be found. Searched with root path [" + as_bytes(app_dir_text)
            + b"], environment variable [" + variable.encode() + b"], default install location ["
            + as_bytes(global_location) + b"], self-registered config location [" + as_bytes(config_dir) + b"]")


def no_versions_line(fxr_dir):
    return (b"A fatal error occurred, the folder [" + as_bytes(fxr_dir)
            + b"] does not contain any version-numbered child folders")


def library_missing_line(version_dir):
    return (b"A fatal error occurred, the required library libmerrow.so could not be found in ["
            + as_bytes(version_dir) + b"]")


def path_of_length(base, length):
    """A path of exactly length bytes below base, made of components of at most 200 bytes."""
    path = str(base)
    assert length > len(path) + 2
    while len(path) < length:
        room = length - len(path) - 1  # the '/' before the next component
        # Never leave a remainder too short for one more component.
        size = room if room <= 200 else min(200, room - 2)
        path += "/" + "d" * size
    assert len(path) == length
    return Path(path)


class SearchLayout:
    """A patched, bound copy whose install-location lookup is confined to tmp_path.

    config: the configuration directory (created empty); default_root: the default root (not
    created); every run gets VELMAR_RUNTIME_ID, so the missing-runtime message is predictable.
    """

    def __init__(self, tarvin, tmp_path):
        self.tarvin = tarvin
        self.tmp = tmp_path
        self.app = tarvin.app_dir()
        self.exe = tarvin.bind(self.app, "app.dll")
        enable_test_overrides(self.exe)
        self.config = tmp_path / "config"
        self.config.mkdir()
        self.default_root = tmp_path / "default-root"
        self.trace = tmp_path / "trace.txt"
        self._traces = 0

    @property
    def arch_file(self):
        return self.config / ARCH_LOCATION_FILE

    @property
    def generic_file(self):
        return self.config / "install_location"

    def base_env(self):
        return {
            "VELMAR_RUNTIME_ID": RID,
            "_VELMAR_TEST_INSTALL_LOCATION_PATH": str(self.config),
            "_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(self.default_root),
        }

    def run(self, env=None, verbosity="4", cwd=None, program=None, wrapper=()):
        """Runs the copy with the base environment plus env (a value None removes a variable);
        with a verbosity, traces into a fresh file. Returns (result, search part of the trace or
        None)."""
        full = self.base_env()
        trace = None
        if verbosity is not None:
            self._traces += 1
            trace = self.tmp / f"trace-{self._traces}.txt"
            full.update(trace_env(trace, verbosity))
        full.update(env or {})
        full = {key: value for key, value in full.items() if value is not None}
        result = self.tarvin.run(self.exe, env=full, cwd=cwd, program=program, wrapper=wrapper)
        return result, (search_part(read_lines(trace)) if trace is not None else None)

    def missing_runtime(self):
        return missing_runtime_lines(canon(self.exe), RID)

    def expect_missing_runtime(self, env=None):
        """Runs the copy with tracing off and traced at verbosity 4; both runs must end with the
        missing-runtime message alone, its status and no resolver call. Returns the trace."""
        quiet, _ = self.run(env, verbosity=None)
        traced, trace = self.run(env)
        for result in (quiet, traced):
            assert result.returncode == MISSING_ROOT_STATUS
            result.assert_stderr(*self.missing_runtime())
            assert result.calls == []
        return trace


@pytest.fixture
def search(tarvin, tmp_path):
    return SearchLayout(tarvin, tmp_path)


def only_call(result):
    """The single entry-point call of a run."""
    assert len(result.entry_calls) == 1, result.calls
    return result.entry_calls[0]


# --- a private view of /etc/velmar and /usr/share/velmar -------------------------------------------


SYSTEM_DIRS = ("/etc/velmar", "/usr/share/velmar")
_namespace_support = {}


def _namespace_reason(probe_dir):
    """Why the replaced system folders cannot be had here, or None when they can."""
    if "reason" in _namespace_support:
        return _namespace_support["reason"]
    reason = None
    if os.geteuid() != 0:
        reason = "replacing /etc/velmar and /usr/share/velmar needs root (a private mount namespace)"
    elif not all(shutil.which(tool) for tool in ("unshare", "mount", "sh")):
        reason = "unshare, mount or sh is missing"
    else:
        views = SystemDirs(Path(probe_dir) / "namespace-probe", qemu_prefix="")
        (views.etc_velmar / "probe").write_bytes(b"etc\n")
        (views.share_velmar / "probe").write_bytes(b"share\n")
        command = views.wrapper() + ["sh", "-c", "cat /etc/velmar/probe /usr/share/velmar/probe"]
        done = subprocess.run(command, capture_output=True, timeout=RUN_TIMEOUT)
        if done.returncode != 0 or done.stdout != b"etc\nshare\n":
            reason = ("a private mount namespace with bind or overlay mounts is not available: "
                      + done.stderr.decode(errors="replace").strip())
    _namespace_support["reason"] = reason
    return reason


class SystemDirs:
    """Folders that stand in for /etc/velmar and /usr/share/velmar inside a private mount namespace.

    The host's file system is never changed. Where the real folder exists, the stand-in is bound
    over it. Where it does not exist there is no mount point, and creating one would change the
    host; instead the parent (/etc, /usr/share) is covered, in the namespace only, by a read-only
    overlay whose upper layer holds nothing but the stand-in and whose lower layer is the real
    parent, so every other file stays visible as it is. Under qemu-arm -L, a guest path that
    exists below the prefix is opened there first, so a stand-in is also bound over such a copy.
    """

    def __init__(self, base, qemu_prefix):
        self.base = Path(base)
        self.qemu_prefix = qemu_prefix
        self.etc_velmar = self.base / "etc" / "velmar"
        self.share_velmar = self.base / "usr" / "share" / "velmar"
        self.etc_velmar.mkdir(parents=True)
        self.share_velmar.mkdir(parents=True)
        self.os_release = None

    def set_os_release(self, content):
        """Makes /etc/os-release hold content (bytes or str) in the namespace, too."""
        self.os_release = self.base / "os-release"
        self.os_release.write_bytes(as_bytes(content))

    def _bind(self, stand_in, target):
        commands = [f"mount --bind '{stand_in}' '{target}'"]
        if self.qemu_prefix and os.path.exists(self.qemu_prefix + target):
            commands.append(f"mount --bind '{stand_in}' '{self.qemu_prefix + target}'")
        return commands

    def _mounts(self):
        commands = ["mount --make-rprivate /"]
        for target, stand_in in zip(SYSTEM_DIRS, (self.etc_velmar, self.share_velmar)):
            if os.path.isdir(target):
                commands += self._bind(stand_in, target)
                continue
            parent = os.path.dirname(target)
            commands.append(f"mount -t overlay overlay -o 'lowerdir={stand_in.parent}:{parent}' '{parent}'")
            if self.qemu_prefix and os.path.isdir(self.qemu_prefix + target):
                commands.append(f"mount --bind '{stand_in}' '{self.qemu_prefix + target}'")
        if self.os_release is not None:
            commands += self._bind(self.os_release, "/etc/os-release")
        return commands

    def wrapper(self, then='exec "$@"', name="system-dirs"):
        """A run() wrapper: the command runs in a namespace that sees the stand-ins. then, the
        shell's command after the mounts, and name, its "$0", may run something else there."""
        script = " && ".join(self._mounts()) + " && " + then
        return [shutil.which("unshare"), "-m", shutil.which("sh"), "-c", script, name]


@pytest.fixture
def system_dirs(build, tmp_path):
    """SystemDirs in tmp_path/system; skips where a private mount namespace cannot be made."""
    reason = _namespace_reason(tmp_path)
    if reason:
        skip_for_environment(reason)
    return SystemDirs(tmp_path / "system", build.qemu_prefix)
