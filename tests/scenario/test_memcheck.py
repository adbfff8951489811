"""The launcher under valgrind's memcheck: one launch for each exit status the launcher produces
itself, one for a result passed through, one for each hand-over to the resolver, and tracing, each
free of memory errors and of definitely (or indirectly) lost blocks.

Runs in the release tree only (TARVIN_MEMCHECK=1: a native build without sanitizers), where the
harness starts every copy under valgrind with an error exit status of its own (97), so that a
report can never pass for one of the launcher's statuses, and fails on any "==PID==" line.
"""

import os
import shutil
import subprocess

import pytest

from conftest import (
    ARCH_LOCATION_FILE,
    APP_NOT_FOUND,
    DOWNLOAD_LINK_BASE,
    EXE_NOT_BOUND,
    MEMCHECK,
    NEWER_RUNTIME_NEEDED,
    OWN_PATH_UNRESOLVED,
    RESOLVER_ENTRY_MISSING,
    RESOLVER_LOAD_FAILED,
    PLACEHOLDER,
    RESOLVER_NOT_FOUND,
    enable_test_overrides,
    load_failure_lines,
    missing_prerequisite,
    read_lines,
    upgrade_notice_lines,
)
from hostile_layouts import PATH_MAX, RID, canon, deep_copy, isolated, isolation_env, missing_runtime

pytestmark = pytest.mark.skipif(os.environ.get("TARVIN_MEMCHECK") != "1",
                                reason="valgrind runs only in the release tree (TARVIN_MEMCHECK=1), "
                                       "whose launcher has no sanitizers")

VALGRIND_ERROR_STATUS = 97
assert f"--error-exitcode={VALGRIND_ERROR_STATUS}" in MEMCHECK


def self_contained(tarvin, variant, bound="app.dll", bundle_offset=None, files=("app.dll",)):
    """An isolated copy bound to bound, with the fake resolver of variant beside the application."""
    directory = tarvin.app_dir(files=files)
    exe = tarvin.bind(directory, bound, bundle_offset=bundle_offset)
    enable_test_overrides(exe)
    resolver = tarvin.place_resolver(directory / os.path.dirname(bound), variant)
    return directory, exe, isolation_env(tarvin), resolver


def startupinfo_result(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "startupinfo")
    return dict(exe=exe, args=["a", "b"], env={**env, "FAKE_RESOLVER_STATUS": "42"}, status=42, stderr=[],
                entries=["merrow_main_startupinfo"])


def bundle_hand_over(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "bundle", bundle_offset=0x1_0000_1000, files=())
    # The bundle must begin inside the file: a hole makes the copy that long for the run, which
    # costs no disk, and it is cut back afterwards, so that no file of 4 GiB is left behind.
    size = exe.stat().st_size
    os.truncate(exe, 0x1_0000_2000)
    return dict(exe=exe, env=env, status=0, stderr=[], entries=["merrow_main_bundle_startupinfo"],
                after=lambda: os.truncate(exe, size))


def plain_fallback(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "plain")
    return dict(exe=exe, env={**env, "FAKE_RESOLVER_STATUS": "7"}, status=7, stderr=[], entries=["merrow_main"])


def traced_to_a_file(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "all")
    trace = tmp_path / "trace.txt"

    def check(result):
        lines = read_lines(trace)
        assert lines[0].startswith(b"Tracing enabled @ ")
        assert b"Invoking fx resolver [" + canon(tmp_path / "app/libmerrow.so") + b"] merrow_main_startupinfo" in lines

    return dict(exe=exe, env={**env, "KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)}, status=0, stderr=[],
                entries=["merrow_main_startupinfo"], check=check)


def traced_to_stderr_through_the_global_search(tarvin, tmp_path):
    _, exe, env = isolated(tarvin)
    (tmp_path / "etc-velmar" / ARCH_LOCATION_FILE).write_bytes(os.fsencode(tmp_path / "global") + b"\n")
    tarvin.runtime_root(tmp_path / "global", {"5.0.0": "none", "6.0.16": "startupinfo", "not-a-version": None})

    def check(result):
        assert result.lines[0].startswith(b"Tracing enabled @ ")
        assert b"Using install location '" + os.fsencode(tmp_path / "global") + b"'." in result.lines

    return dict(exe=exe, env={**env, "KESTRO_TRACE": "1"}, status=0, stderr=None,
                entries=["merrow_main_startupinfo"], check=check)


def unopenable_trace_file(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "startupinfo")
    target = tmp_path / "no-such-folder" / "trace.txt"
    return dict(exe=exe, env={**env, "KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "1", "KESTRO_TRACEFILE": str(target)},
                status=0, stderr=[b"Unable to open KESTRO_TRACEFILE=" + os.fsencode(target) + b" for writing"],
                entries=["merrow_main_startupinfo"])


def newer_runtime_from_startupinfo(tarvin, tmp_path):
    _, exe, env, _ = self_contained(tarvin, "startupinfo-only")
    return dict(exe=exe, env={**env, "FAKE_RESOLVER_STATUS": "0x80008096"}, status=NEWER_RUNTIME_NEEDED, stderr=[],
                entries=["merrow_main_startupinfo"])


def bundle_without_bundle_entry(tarvin, tmp_path):
    _, exe, env, resolver = self_contained(tarvin, "startupinfo", bundle_offset=64)
    return dict(exe=exe, env=env, status=NEWER_RUNTIME_NEEDED,
                stderr=[b"The required library " + canon(resolver) + b" does not support single-file apps.",
                        *upgrade_notice_lines(RID)])


def resolver_load_failed(tarvin, tmp_path):
    _, exe, env, resolver = self_contained(tarvin, "rejected")
    path = canon(resolver)
    return dict(exe=exe, env=env, status=RESOLVER_LOAD_FAILED,
                stderr=load_failure_lines(path, tarvin.loader_says(path)))


def resolver_not_found(tarvin, tmp_path):
    _, exe, env = isolated(tarvin)
    return dict(exe=exe, env=env, status=RESOLVER_NOT_FOUND, stderr=missing_runtime(exe))


def no_version_folder(tarvin, tmp_path):
    _, exe, env = isolated(tarvin)
    root = tarvin.runtime_root(tmp_path / "runtime", {"not-a-version": None})
    return dict(exe=exe, env={**env, "VELMAR_ROOT": str(root)}, status=RESOLVER_NOT_FOUND,
                stderr=[b"A fatal error occurred, the folder [" + canon(root) + b"/host/fxr] does not contain any "
                        b"version-numbered child folders"])


def runtime_id_from_the_release_file(tarvin, tmp_path):
    _, exe, env = isolated(tarvin)
    del env["VELMAR_RUNTIME_ID"]

    def check(result):
        # Whatever this machine's release file says; the reading of it is what is checked here.
        assert result.lines[:-1] == missing_runtime(exe)[:-1]
        assert result.lines[-1].startswith(DOWNLOAD_LINK_BASE.encode())

    return dict(exe=exe, env=env, status=RESOLVER_NOT_FOUND, stderr=None, check=check)


def entry_missing(tarvin, tmp_path):
    _, exe, env, resolver = self_contained(tarvin, "none")
    return dict(exe=exe, env=env, status=RESOLVER_ENTRY_MISSING,
                stderr=[b"The required library " + canon(resolver) + b" does not contain the expected entry point."])


def relative_app_path_refused(tarvin, tmp_path):
    _, exe, env, resolver = self_contained(tarvin, "plain", bound="sub/app.dll", files=("sub/app.dll",))
    return dict(exe=exe, env=env, status=RESOLVER_ENTRY_MISSING,
                stderr=[b"The required library " + canon(resolver) + b" does not support relative app dll paths."])


def own_path_unresolved(tarvin, tmp_path):
    # /proc/self/exe cannot name a path of PATH_MAX bytes or more.
    _, exe, program, cwd = deep_copy(tarvin, PATH_MAX)
    return dict(exe=exe, env=isolation_env(tarvin), cwd=cwd, program=program, status=OWN_PATH_UNRESOLVED,
                stderr=[b"Failed to resolve full path of the current executable []"])


def exe_not_bound(tarvin, tmp_path):
    directory = tarvin.app_dir()
    exe = tarvin.copy_template(directory / "app")
    tarvin.place_resolver(directory, "all")
    return dict(exe=exe, env={}, status=EXE_NOT_BOUND, stderr=[
        b"This executable is not bound to a managed DLL to execute. The binding value is: '" + PLACEHOLDER + b"'",
        b"A fatal error was encountered. This executable was not bound to load a managed DLL."])


def app_not_found(tarvin, tmp_path):
    directory, exe, env, _ = self_contained(tarvin, "all", files=())
    return dict(exe=exe, env=env, status=APP_NOT_FOUND,
                stderr=[b"The application to execute does not exist: '" + canon(directory) + b"/app.dll'."])


LAUNCHES = {
    "startupinfo-result-passed-through": startupinfo_result,
    "bundle-hand-over": bundle_hand_over,
    "merrow_main-fallback": plain_fallback,
    "traced-to-a-file": traced_to_a_file,
    "traced-to-stderr-through-the-global-search": traced_to_stderr_through_the_global_search,
    "unopenable-trace-file": unopenable_trace_file,
    "newer-runtime-needed-from-startupinfo": newer_runtime_from_startupinfo,
    "newer-runtime-needed-for-a-bundle": bundle_without_bundle_entry,
    "resolver-load-failed": resolver_load_failed,
    "resolver-not-found": resolver_not_found,
    "no-version-folder": no_version_folder,
    "runtime-id-from-the-release-file": runtime_id_from_the_release_file,
    "entry-point-missing": entry_missing,
    "relative-app-path-refused": relative_app_path_refused,
    "own-path-unresolved": own_path_unresolved,
    "exe-not-bound": exe_not_bound,
    "app-not-found": app_not_found,
}


@pytest.mark.parametrize("case", list(LAUNCHES))
def test_launch_is_clean_under_memcheck(tarvin, tmp_path, case):
    launch = LAUNCHES[case](tarvin, tmp_path)

    result = tarvin.run(launch["exe"], *launch.get("args", ()), env=launch["env"], cwd=launch.get("cwd"),
                        program=launch.get("program"))
    if "after" in launch:
        launch["after"]()

    assert os.path.basename(result.command[0]) == b"valgrind"
    # The harness has already failed the test on any valgrind line on standard error.
    assert result.returncode == launch["status"]
    if launch["stderr"] is not None:
        result.assert_stderr(*launch["stderr"])
    assert [call["entry"] for call in result.entry_calls] == launch.get("entries", [])
    if "check" in launch:
        launch["check"](result)


LEAKING_LIBRARY = r"""
#include <stdlib.h>
void* volatile leaked;
__attribute__((constructor)) static void leak(void) { leaked = malloc(48); leaked = 0; }
"""


def test_a_definite_leak_in_the_launcher_process_fails_the_check(tarvin, tmp_path):
    # The options the harness gives valgrind must turn a lost block into an error status and
    # report lines, or the cases above would prove nothing.
    compiler = shutil.which("cc")
    if compiler is None:
        missing_prerequisite("no C compiler to build the leaking library")
    source = tmp_path / "leak.c"
    source.write_text(LEAKING_LIBRARY)
    library = tmp_path / "libleak.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O0", "-o", str(library), str(source)], check=True, timeout=60)
    _, exe, env, _ = self_contained(tarvin, "startupinfo")

    done = subprocess.run(tarvin.command(exe), env={**env, "LD_PRELOAD": str(library)}, capture_output=True,
                          timeout=60)

    assert done.returncode == VALGRIND_ERROR_STATUS
    assert b"definitely lost" in done.stderr
