"""The global runtime location: the first line of install_location_<arch> (install_location_arm
on linux-arm) or, when that file is absent, of install_location in the configuration directory,
else the default root; and the three test-only variables that move those places, honoured only by a copy whose marker is
switched on.

The patched copies here find their configuration directory and default root in tmp_path. Cases
that must see the fixed /etc/velmar and /usr/share/velmar use the system_dirs stand-ins.
"""

import pytest

from conftest import ARCH_LOCATION_FILE, as_bytes, read_lines
from search_layouts import (
    MISSING_ROOT_STATUS,
    global_root_line,
    install_file_lines,
    no_location_line,
    one_version_lines,
    only_call,
    open_failure_line,
    path_of_length,
    relative_location_line,
    search,  # noqa: F401 (a fixture)
    search_part,
    slash,
    summary_line,
    system_dirs,  # noqa: F401 (a fixture)
    using_location_line,
)


@pytest.fixture
def places(search, tarvin, tmp_path):
    """Complete runtimes at the default root, tmp_path/registered, tmp_path/other and at the
    relative "  spaced root  " below tmp_path (the working directory of every run here)."""
    tarvin.runtime_root(search.default_root, {"6.0.16": "startupinfo"})
    made = {"default": as_bytes(search.default_root)}
    for name in ("registered", "other", "  spaced root  "):
        tarvin.runtime_root(tmp_path / name, {"6.0.16": "startupinfo"})
        made[name] = as_bytes(tmp_path / name)
    (tmp_path / "x").mkdir()
    return made


def fill(template, tmp_path):
    return template.replace(b"{tmp}", as_bytes(tmp_path))


# File contents: None = no such file, "DIR" = a directory in its place. Expected: the lines of the
# lookup after its first "Looking for" line, and the location (a key of places, or a text).
@pytest.mark.parametrize("arch, generic, lookup, location", [
    (None, None, "neither", "default"),
    (b"{tmp}/registered\n", None, "arch", b"{tmp}/registered"),
    (b"{tmp}/registered\n", b"{tmp}/other\n", "arch", b"{tmp}/registered"),
    (None, b"{tmp}/registered\n", "generic", b"{tmp}/registered"),
    (b"", b"{tmp}/registered\n", "arch empty", "default"),
    (b"\n{tmp}/registered\n", None, "arch empty", "default"),
    ("DIR", b"{tmp}/registered\n", "arch empty", "default"),
    (None, b"", "generic empty", "default"),
    (b"{tmp}/registered", None, "arch", b"{tmp}/registered"),
    (b"{tmp}/registered\n{tmp}/other\n", None, "arch", b"{tmp}/registered"),
    (b"{tmp}/x/../registered/\n", None, "arch", b"{tmp}/x/../registered/"),
    (b"{tmp}/  spaced root  \n", None, "arch", b"{tmp}/  spaced root  "),
    (b"{tmp}/registered\0junk\n", None, "arch", b"{tmp}/registered"),
    (b"\0x\n{tmp}/registered\n", b"{tmp}/other\n", "arch empty", "default"),
], ids=["neither-file", "arch-file", "arch-file-beats-generic", "generic-only", "empty-arch-blocks-generic",
        "root-on-second-line", "arch-is-a-directory", "empty-generic", "no-newline", "later-lines-ignored",
        "used-unchanged", "spaces-kept", "cut-at-a-NUL", "NUL-opening-the-line-empties-it"])
def test_install_location_files_choose_the_global_location(search, places, tmp_path, arch, generic, lookup,
                                                           location):
    for path, content in ((search.arch_file, arch), (search.generic_file, generic)):
        if content == "DIR":
            path.mkdir()
        elif content is not None:
            path.write_bytes(fill(content, tmp_path))
    location = places[location] if isinstance(location, str) else fill(location, tmp_path)
    ends = {
        "neither": {},
        "arch": {"arch": using_location_line(location)},
        "generic": {"generic": using_location_line(location)},
        "arch empty": {"arch": no_location_line(search.arch_file)},
        "generic empty": {"generic": no_location_line(search.generic_file)},
    }[lookup]

    result, trace = search.run(cwd=tmp_path)

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [*install_file_lines(search.config, **ends), global_root_line(location),
                     *one_version_lines(location)]
    # The location is the runtime root exactly as read: not made absolute nor canonical.
    assert only_call(result)["root"] == location


# A location registered for the whole machine cannot mean "wherever the caller stands": a relative
# one is refused like an unusable file, whatever the working directory holds, and keeps the
# generic file out when it is the architecture's own.
@pytest.mark.parametrize("content", [b"registered\n", b"  spaced root  \n", b"./registered", b"x/../registered/\n",
                                     b" {tmp}/registered\n"],
                         ids=["bare-name", "spaces", "dot-slash", "dot-dot", "space-before-absolute"])
@pytest.mark.parametrize("which", ["arch", "generic"])
def test_relative_install_location_is_refused_with_a_warning(search, places, tmp_path, content, which):
    content = fill(content, tmp_path)
    file = search.arch_file if which == "arch" else search.generic_file
    file.write_bytes(content)
    if which == "arch":
        search.generic_file.write_bytes(as_bytes(tmp_path / "other") + b"\n")
    refused = relative_location_line(file, content.split(b"\n")[0])

    result, trace = search.run(cwd=tmp_path, verbosity="4")

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [*install_file_lines(search.config, **{which: refused}), global_root_line(places["default"]),
                     *one_version_lines(places["default"])]
    assert only_call(result)["root"] == places["default"]


@pytest.mark.parametrize("length, ending", [
    (254, b"\n"), (255, b"\n"), (256, b"\n"), (510, b"\n"), (511, b"\n"), (512, b"\n"), (513, b"\n"),
    (600, b"\n"), (600, b""), (600, b"\n/elsewhere\n"), (1100, b"\n"), (1100, b""),
])
def test_long_first_line_is_read_whole(search, tarvin, tmp_path, length, ending):
    root = path_of_length(tmp_path / "deep", length)
    tarvin.runtime_root(root, {"6.0.16": "startupinfo"})
    search.arch_file.write_bytes(as_bytes(root) + ending)

    result, trace = search.run()

    assert result.returncode == 0
    result.assert_stderr()
    assert trace[:3] == [*install_file_lines(search.config, arch=using_location_line(root)), global_root_line(root)]
    assert only_call(result)["root"] == as_bytes(root)


@pytest.mark.parametrize("line_end", [b"\r\n", b"\r"])
def test_carriage_return_stays_part_of_the_location(search, places, tmp_path, line_end):
    search.arch_file.write_bytes(as_bytes(tmp_path / "registered") + line_end)
    location = as_bytes(tmp_path / "registered") + b"\r"

    # "<root>\r" does not exist, and the default root is not tried.
    trace = search.expect_missing_runtime()
    assert trace == [
        *install_file_lines(search.config, arch=using_location_line(location)),
        global_root_line(location),
        summary_line(slash(search.app), "VELMAR_ROOT", location, search.config),
        *search.missing_runtime(),
    ]


@pytest.mark.parametrize("unopenable, reason", [
    ("symlink loop", "Too many levels of symbolic links"),
    ("configuration directory is a file", "Not a directory"),
])
def test_unopenable_arch_file_is_an_error_and_the_generic_file_is_not_read(search, places, tmp_path, unopenable,
                                                                          reason):
    env = {}
    config = search.config
    if unopenable == "symlink loop":
        search.arch_file.symlink_to(search.arch_file.name)
        search.generic_file.write_text(f"{tmp_path / 'registered'}\n")
    else:
        config = tmp_path / "config-file"
        config.write_text(f"{tmp_path / 'registered'}\n")
        env = {"_VELMAR_TEST_INSTALL_LOCATION_PATH": str(config)}
    arch_file = as_bytes(config) + b"/" + ARCH_LOCATION_FILE.encode()
    error = open_failure_line(arch_file, reason)

    quiet, _ = search.run(env, verbosity=None)
    traced, trace = search.run(env)

    for result in (quiet, traced):
        assert result.returncode == 0
        result.assert_stderr(error)
        assert only_call(result)["root"] == places["default"]
    assert trace == [*install_file_lines(config, arch=error), global_root_line(places["default"]),
                     *one_version_lines(places["default"])]


# --- the test-only variables -----------------------------------------------------------------------


def test_globally_registered_override_is_the_location_and_no_file_is_read(search, places, tmp_path):
    search.arch_file.write_text(f"{tmp_path / 'other'}\n")

    result, trace = search.run({"_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": str(tmp_path / "registered")})

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [global_root_line(places["registered"]), *one_version_lines(places["registered"])]
    assert only_call(result)["root"] == places["registered"]


def test_globally_registered_override_fills_the_late_summary_without_reading_files(search, places, tmp_path):
    search.arch_file.write_text(f"{tmp_path / 'other'}\n")
    empty = tmp_path / "empty"
    empty.mkdir()

    result, trace = search.run({"VELMAR_ROOT": str(empty),
                                "_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": str(tmp_path / "registered")})

    assert result.returncode == MISSING_ROOT_STATUS
    result.assert_stderr(*search.missing_runtime())
    assert trace == [
        b"Using environment variable VELMAR_ROOT=[" + as_bytes(empty) + b"] as runtime location.",
        summary_line(slash(search.app), "VELMAR_ROOT", places["registered"], search.config),
        *search.missing_runtime(),
    ]


def test_empty_globally_registered_override_counts_as_unset(search, places, tmp_path):
    search.arch_file.write_text(f"{tmp_path / 'other'}\n")

    result, trace = search.run({"_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": ""})

    assert result.returncode == 0
    assert trace[:3] == [*install_file_lines(search.config, arch=using_location_line(places["other"])),
                         global_root_line(places["other"])]
    assert only_call(result)["root"] == places["other"]


@pytest.mark.parametrize("emptied", ["_VELMAR_TEST_INSTALL_LOCATION_PATH", "_VELMAR_TEST_DEFAULT_INSTALL_PATH"])
def test_empty_directory_overrides_count_as_unset(search, places, tarvin, system_dirs, emptied):
    # The stand-in /usr/share/velmar holds a runtime; the stand-in /etc/velmar is empty.
    tarvin.runtime_root(system_dirs.share_velmar, {"6.0.16": "startupinfo"})
    config = "/etc/velmar" if emptied == "_VELMAR_TEST_INSTALL_LOCATION_PATH" else search.config
    location = "/usr/share/velmar" if emptied == "_VELMAR_TEST_DEFAULT_INSTALL_PATH" else places["default"]

    result, trace = search.run({emptied: ""}, wrapper=system_dirs.wrapper())

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [*install_file_lines(config), global_root_line(location), *one_version_lines(location)]
    assert only_call(result)["root"] == as_bytes(location)


@pytest.mark.parametrize("variables", [
    ("_VELMAR_TEST_GLOBALLY_REGISTERED_PATH",),
    ("_VELMAR_TEST_INSTALL_LOCATION_PATH",),
    ("_VELMAR_TEST_DEFAULT_INSTALL_PATH",),
    ("_VELMAR_TEST_GLOBALLY_REGISTERED_PATH", "_VELMAR_TEST_INSTALL_LOCATION_PATH",
     "_VELMAR_TEST_DEFAULT_INSTALL_PATH"),
], ids=["registered", "config-dir", "default-root", "all-three"])
def test_shipped_marker_ignores_the_test_only_variables(tarvin, tmp_path, system_dirs, variables):
    # Each variable names a place that would yield a runtime if it were honoured.
    for name in ("registered", "other", "default"):
        tarvin.runtime_root(tmp_path / name, {"6.0.16": "startupinfo"})
    config = tmp_path / "config"
    config.mkdir()
    (config / ARCH_LOCATION_FILE).write_text(f"{tmp_path / 'other'}\n")
    tarvin.runtime_root(system_dirs.share_velmar, {"6.0.16": "startupinfo"})
    values = {"_VELMAR_TEST_GLOBALLY_REGISTERED_PATH": str(tmp_path / "registered"),
              "_VELMAR_TEST_INSTALL_LOCATION_PATH": str(config),
              "_VELMAR_TEST_DEFAULT_INSTALL_PATH": str(tmp_path / "default")}
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    trace = tmp_path / "trace.txt"
    env = {name: values[name] for name in variables}
    env.update({"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    result = tarvin.run(exe, env=env, wrapper=system_dirs.wrapper())

    assert result.returncode == 0
    result.assert_stderr()
    assert search_part(read_lines(trace)) == [*install_file_lines("/etc/velmar"),
                                              global_root_line("/usr/share/velmar"),
                                              *one_version_lines("/usr/share/velmar")]
    assert only_call(result)["root"] == b"/usr/share/velmar"
