"""The shipped launcher on a machine's fixed paths: /etc/velmar for the install-location files and
/usr/share/velmar as the default root, seen through stand-ins in a private mount namespace (see
SystemDirs), so that neither the machine's own installation nor the lack of one matters.
"""

import pytest

from conftest import ARCH_LOCATION_FILE, RID_SUFFIX, as_bytes, missing_runtime_lines, read_lines
from search_layouts import (
    MISSING_ROOT_STATUS,
    STARTUPINFO,
    canon,
    global_root_line,
    install_file_lines,
    listing,
    newest_lines,
    no_location_line,
    only_call,
    search_part,
    slash,
    summary_line,
    system_dirs,  # noqa: F401 (a fixture)
    using_location_line,
)

DEFAULT_ROOT = "/usr/share/velmar"
CONFIG_DIR = "/etc/velmar"


@pytest.fixture
def shipped(tarvin, tmp_path, system_dirs):
    """A bound copy of the unpatched template; returns run(env) -> (result, search part of the
    trace), the copy's run.exe and its run.directory."""
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    runs = []

    def run(env=None):
        trace = tmp_path / f"trace-{len(runs)}.txt"
        runs.append(trace)
        full = {"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "4", "KESTRO_TRACEFILE": str(trace), **(env or {})}
        result = tarvin.run(exe, env=full, wrapper=system_dirs.wrapper())
        return result, search_part(read_lines(trace))

    run.exe = exe
    run.directory = directory
    return run


@pytest.fixture
def installed(tarvin, tmp_path, system_dirs):
    """Complete runtimes in the stand-in /usr/share/velmar (5.0.17 with the plain library, 6.0.16
    with the startupinfo one) and in tmp_path/registered."""
    tarvin.runtime_root(system_dirs.share_velmar, {"5.0.17": "plain", "6.0.16": "startupinfo"})
    tarvin.runtime_root(tmp_path / "registered", {"6.0.16": "startupinfo"})


@pytest.mark.parametrize("files, lookup, location", [
    ({}, "neither", DEFAULT_ROOT),
    ({ARCH_LOCATION_FILE: "{tmp}/registered\n"}, "arch", "{tmp}/registered"),
    ({"install_location": "{tmp}/registered\n"}, "generic", "{tmp}/registered"),
    ({ARCH_LOCATION_FILE: "", "install_location": "{tmp}/registered\n"}, "arch empty", DEFAULT_ROOT),
], ids=["default-root", "arch-file", "generic-file", "empty-arch-file"])
def test_fixed_paths_choose_the_global_location(shipped, installed, system_dirs, tmp_path, files, lookup, location):
    for name, content in files.items():
        (system_dirs.etc_velmar / name).write_text(content.format(tmp=tmp_path))
    location = location.format(tmp=tmp_path)
    ends = {
        "neither": {},
        "arch": {"arch": using_location_line(location)},
        "generic": {"generic": using_location_line(location)},
        "arch empty": {"arch": no_location_line(CONFIG_DIR + "/" + ARCH_LOCATION_FILE)},
    }[lookup]
    fxr = as_bytes(location) + b"/host/fxr"
    # The listing is read in the namespace, where the stand-in is the folder below the root.
    fxr_listing = listing((system_dirs.share_velmar if location == DEFAULT_ROOT else tmp_path / "registered")
                          / "host" / "fxr")

    result, trace = shipped()

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [*install_file_lines(CONFIG_DIR, **ends), global_root_line(location),
                     *newest_lines(fxr, fxr_listing, "6.0.16")]
    call = only_call(result)
    assert (call["entry"], call["root"]) == (STARTUPINFO, as_bytes(location))


def test_shipped_marker_ignores_test_only_variables_while_etc_velmar_registers_a_root(
        shipped, installed, tarvin, system_dirs, tmp_path):
    (system_dirs.etc_velmar / ARCH_LOCATION_FILE).write_text(f"{tmp_path / 'registered'}\n")
    config = tmp_path / "config"
    config.mkdir()
    (config / ARCH_LOCATION_FILE).write_text(f"{tmp_path / 'other'}\n")
    for name in ("other", "forced", "default"):
        tarvin.runtime_root(tmp_path / name, {"6.0.16": "plain"})

    result, trace = shipped({"_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": str(tmp_path / "forced"),
                             "_VELMAR_TEST_INSTALL_LOCATION_PATH": str(config),
                             "_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(tmp_path / "default")})

    registered = as_bytes(tmp_path / "registered")
    assert result.returncode == 0
    result.assert_stderr()
    assert trace[:3] == [*install_file_lines(CONFIG_DIR, arch=using_location_line(registered)),
                         global_root_line(registered)]
    call = only_call(result)
    assert (call["entry"], call["root"]) == (STARTUPINFO, registered)


def test_machine_without_runtime_prints_the_missing_runtime_message_with_its_rid(shipped, system_dirs):
    system_dirs.set_os_release('NAME="Ubuntu"\nID=ubuntu\nVERSION_ID="20.04"\n')
    message = missing_runtime_lines(canon(shipped.exe), "ubuntu.20.04" + RID_SUFFIX)

    result, trace = shipped()

    assert result.returncode == MISSING_ROOT_STATUS
    result.assert_stderr(*message)
    assert result.calls == []
    assert trace == [
        *install_file_lines(CONFIG_DIR),
        global_root_line(DEFAULT_ROOT),
        summary_line(slash(shipped.directory), "VELMAR_ROOT", DEFAULT_ROOT, CONFIG_DIR),
        *message,
    ]
