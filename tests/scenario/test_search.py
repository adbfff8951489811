"""Where a bound copy looks for libmerrow.so: beside the application, then under a root named by
VELMAR_ROOT_<ARCH> (VELMAR_ROOT_ARM on linux-arm) or VELMAR_ROOT, then under the registered or
default global location; and how a root without host/fxr ends the search with the missing-runtime message.

Every copy here has the test-only variables switched on, with the configuration directory and
the default root inside the test's tmp_path, so the machine's own installation never matters.
"""

import pytest

from conftest import ARCH_LOCATION_FILE, ARCH_ROOT, as_bytes
from search_layouts import (
    MISSING_ROOT_STATUS,
    canon,
    env_root_line,
    global_root_line,
    install_file_lines,
    library_missing_line,
    listing,
    newest_lines,
    no_versions_line,
    not_found_line,
    one_version_lines,
    only_call,
    search,  # noqa: F401 (a fixture)
    slash,
    summary_line,
    using_location_line,
)

ARM = ARCH_ROOT
GENERIC = "VELMAR_ROOT"


@pytest.fixture
def roots(search, tarvin, tmp_path):
    """Complete runtimes in tmp_path/arm-root, generic-root, registered and the default root."""
    made = {name: tarvin.runtime_root(tmp_path / name, {"6.0.16": "startupinfo"})
            for name in ("arm-root", "generic-root", "registered")}
    made["default"] = tarvin.runtime_root(search.default_root, {"6.0.16": "startupinfo"})
    return made


# --- the order of the search -------------------------------------------------------------------------


@pytest.mark.parametrize("variables", ["missing paths", "runtime roots"])
def test_self_contained_layout_wins_and_no_root_variable_is_read(search, tarvin, roots, tmp_path, variables):
    tarvin.place_resolver(search.app, "startupinfo")
    search.arch_file.write_text(f"{roots['registered']}\n")
    if variables == "missing paths":
        # Were either variable read, its "Did not find" line would show in the trace.
        env = {ARM: str(tmp_path / "missing-arm"), GENERIC: str(tmp_path / "missing-generic")}
    else:
        env = {ARM: str(roots["arm-root"]), GENERIC: str(roots["generic-root"])}

    result, trace = search.run(env)

    assert result.returncode == 0
    result.assert_stderr()
    # The root is the application directory as derived, trailing '/' included, and the library
    # path has no doubled '/'.
    assert trace == [b"Resolved fxr [" + slash(search.app) + b"libmerrow.so]..."]
    assert only_call(result)["root"] == slash(search.app)


# Values: a root's name from the roots fixture, "missing" (a path that does not exist), "" or
# None (unset). Expected: the leading trace lines, as (kind, name, value) triples, and the root.
@pytest.mark.parametrize("arm, generic, leading, chosen", [
    ("arm-root", "generic-root", [("env", ARM, "arm-root")], "arm-root"),
    ("arm-root", "missing", [("env", ARM, "arm-root")], "arm-root"),
    ("missing", "generic-root", [("not-found", ARM, "missing"), ("env", GENERIC, "generic-root")], "generic-root"),
    ("", "generic-root", [("env", GENERIC, "generic-root")], "generic-root"),
    (None, "generic-root", [("env", GENERIC, "generic-root")], "generic-root"),
    ("missing", "missing", [("not-found", ARM, "missing"), ("not-found", GENERIC, "missing"), ("global",)], "default"),
    ("", "", [("global",)], "default"),
    (None, None, [("global",)], "default"),
], ids=["arm-beats-generic", "generic-not-read", "missing-arm-falls-back", "empty-arm-is-unset", "unset-arm",
        "both-missing", "both-empty", "both-unset"])
def test_root_variables_choose_the_runtime_root(search, roots, tmp_path, arm, generic, leading, chosen):
    def value_of(name, value):
        if value == "missing":
            return str(tmp_path / f"missing-{'arm' if name == ARM else 'generic'}")
        return str(roots[value]) if value else value

    env = {ARM: value_of(ARM, arm), GENERIC: value_of(GENERIC, generic)}
    expected = []
    for kind, *rest in leading:
        if kind == "env":
            expected.append(env_root_line(rest[0], canon(roots[rest[1]])))
        elif kind == "not-found":
            expected.append(not_found_line(rest[0], env[rest[0]]))
        else:
            expected += [*install_file_lines(search.config), global_root_line(search.default_root)]
    root = canon(roots[chosen]) if chosen != "default" else as_bytes(search.default_root)

    result, trace = search.run(env)

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == expected + one_version_lines(root)
    assert only_call(result)["root"] == root


@pytest.mark.parametrize("name, value", [
    (ARM, "runtime"),
    (GENERIC, "./sub/../runtime"),
    (ARM, "{tmp}/link"),
    (GENERIC, "link/"),
], ids=["relative", "dot-dot", "symlink", "relative-symlink-with-slash"])
def test_root_variable_is_made_canonical(search, tarvin, tmp_path, name, value):
    runtime = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"})
    (tmp_path / "sub").mkdir()
    (tmp_path / "link").symlink_to(runtime)

    result, trace = search.run({name: value.format(tmp=tmp_path)}, cwd=tmp_path)

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [env_root_line(name, canon(runtime)), *one_version_lines(canon(runtime))]
    assert only_call(result)["root"] == canon(runtime)


@pytest.mark.parametrize("kind, reason", [
    ("symlink loop", "Too many levels of symbolic links"),
    ("below a regular file", "Not a directory"),
])
def test_unresolvable_root_variable_is_reported_and_the_next_one_used(search, roots, tmp_path, kind, reason):
    # A failure other than absence is an error of its own, printed even with tracing off.
    if kind == "symlink loop":
        unresolvable = tmp_path / "loop"
        unresolvable.symlink_to("loop")
    else:
        (tmp_path / "file").write_bytes(b"")
        unresolvable = tmp_path / "file" / "root"
    env = {ARM: str(unresolvable), GENERIC: str(roots["generic-root"])}
    error = b"realpath(" + as_bytes(unresolvable) + b") failed: " + reason.encode()

    quiet, _ = search.run(env, verbosity=None)
    traced, trace = search.run(env)

    for result in (quiet, traced):
        assert result.returncode == 0
        result.assert_stderr(error)
        assert only_call(result)["root"] == canon(roots["generic-root"])
    assert trace == [error, not_found_line(ARM, unresolvable), env_root_line(GENERIC, canon(roots["generic-root"])),
                     *one_version_lines(canon(roots["generic-root"]))]


# --- a chosen root without host/fxr ----------------------------------------------------------------


@pytest.mark.parametrize("name, target, registered_in", [
    (ARM, "empty directory", None),
    (GENERIC, "regular file", None),
    (ARM, "empty directory", ARCH_LOCATION_FILE),
    (GENERIC, "empty directory", "install_location"),
], ids=["arm-empty-dir", "generic-names-a-file", "arm-with-registered-location", "generic-with-generic-file"])
def test_root_variable_without_host_fxr_ends_the_search(search, roots, tmp_path, name, target, registered_in):
    # A complete runtime waits at the default root, and at the registered location if there is
    # one: neither is tried once the variable has chosen the root.
    chosen = tmp_path / "chosen"
    if target == "regular file":
        chosen.write_bytes(b"")
    else:
        chosen.mkdir()
    late = [*install_file_lines(search.config)]
    global_location = as_bytes(search.default_root)
    if registered_in == ARCH_LOCATION_FILE:
        search.arch_file.write_text(f"{roots['registered']}\n")
        late = install_file_lines(search.config, arch=using_location_line(roots["registered"]))
        global_location = as_bytes(roots["registered"])
    elif registered_in == "install_location":
        search.generic_file.write_text(f"{roots['registered']}\n")
        late = install_file_lines(search.config, generic=using_location_line(roots["registered"]))
        global_location = as_bytes(roots["registered"])
    env = {name: str(chosen)}

    trace = search.expect_missing_runtime(env)
    # The global location is looked up only now, for the summary, which names the variable.
    assert trace == [
        env_root_line(name, canon(chosen)),
        *late,
        summary_line(slash(search.app), name, global_location, search.config),
        *search.missing_runtime(),
    ]


@pytest.mark.parametrize("where", [ARCH_LOCATION_FILE, "install_location", "default root", "no default root"])
def test_global_location_without_host_fxr_ends_the_search(search, tarvin, tmp_path, where):
    registered = tmp_path / "registered"
    registered.mkdir()
    env = {}
    if where.startswith("install_location"):
        # The default root holds a complete runtime, but is not tried.
        tarvin.runtime_root(search.default_root, {"6.0.16": "startupinfo"})
        (search.config / where).write_text(f"{registered}\n")
        found = using_location_line(registered)
        lookup = install_file_lines(search.config, **{"arch" if where == ARCH_LOCATION_FILE else "generic": found})
        location = as_bytes(registered)
        # A root variable naming nothing leaves the last name tried in the summary.
        env = {ARM: str(tmp_path / "missing")}
        leading = [not_found_line(ARM, tmp_path / "missing")]
    else:
        if where == "default root":
            search.default_root.mkdir()
        lookup = install_file_lines(search.config)
        location = as_bytes(search.default_root)
        leading = []

    trace = search.expect_missing_runtime(env)
    # The location found for the search is reused by the summary: the files are read once.
    assert trace == [
        *leading,
        *lookup,
        global_root_line(location),
        summary_line(slash(search.app), GENERIC, location, search.config),
        *search.missing_runtime(),
    ]


def test_missing_runtime_message_names_the_real_file_of_a_copy_started_through_a_link(search, tmp_path):
    (tmp_path / "links").mkdir()
    (tmp_path / "links" / "launch-me").symlink_to(search.exe)

    result, _ = search.run({GENERIC: str(tmp_path)}, verbosity=None, program=tmp_path / "links" / "launch-me")

    assert result.returncode == MISSING_ROOT_STATUS
    result.assert_stderr(*search.missing_runtime())


@pytest.mark.parametrize("verbosity, summary", [(None, False), ("1", False), ("3", False), ("4", True)],
                         ids=["off", "errors-only", "info", "verbose"])
def test_missing_runtime_message_always_reaches_stderr_and_the_summary_only_at_verbosity_4(
        search, tmp_path, verbosity, summary):
    empty = tmp_path / "empty"
    empty.mkdir()
    env = {GENERIC: str(empty)}
    if verbosity is not None:
        env.update({"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": verbosity})

    # Tracing, when on, goes to stderr here, so the summary would show there.
    result, _ = search.run(env, verbosity=None)

    message = search.missing_runtime()
    assert result.returncode == MISSING_ROOT_STATUS
    assert result.lines[-len(message):] == message
    assert result.lines.count(message[0]) == 1
    summaries = [line for line in result.lines if line.startswith(b"The required library libmerrow.so could not")]
    if summary:
        assert result.lines[-len(message) - 1] == summary_line(slash(search.app), GENERIC, search.default_root,
                                                                search.config)
    else:
        assert summaries == []
    if verbosity in (None, "1"):
        result.assert_stderr(*message)


# --- host/fxr present, yet no usable version ---------------------------------------------------------


@pytest.mark.parametrize("fxr", ["regular file", "highest lacks library"])
@pytest.mark.parametrize("source", ["root variable", "registered", "default root"])
def test_failed_choice_below_host_fxr_prints_only_its_own_error(search, tarvin, tmp_path, fxr, source):
    root = search.default_root if source == "default root" else tmp_path / "chosen"
    if fxr == "regular file":
        (root / "host").mkdir(parents=True)
        (root / "host" / "fxr").write_bytes(b"")
    else:
        tarvin.runtime_root(root, {"7.0.0": None, "6.0.16": "startupinfo"})
    if source != "default root":
        # A complete runtime at the default root would be found by any fallback.
        tarvin.runtime_root(search.default_root, {"6.0.16": "startupinfo"})
    env = {}
    if source == "root variable":
        env = {GENERIC: str(root)}
        leading = [env_root_line(GENERIC, canon(root))]
        root_text = canon(root)
    else:
        if source == "registered":
            search.arch_file.write_text(f"{root}\n")
            leading = install_file_lines(search.config, arch=using_location_line(root))
        else:
            leading = install_file_lines(search.config)
        leading.append(global_root_line(root))
        root_text = as_bytes(root)
    fxr_dir = root_text + b"/host/fxr"
    if fxr == "regular file":
        error = no_versions_line(fxr_dir)
        choice = [b"Reading fx resolver directory=[" + fxr_dir + b"]"]
    else:
        error = library_missing_line(fxr_dir + b"/7.0.0")
        choice = newest_lines(fxr_dir, listing(root / "host" / "fxr"), "7.0.0")[:-1]

    quiet, _ = search.run(env, verbosity=None)
    traced, trace = search.run(env, verbosity="4")

    for result in (quiet, traced):
        assert result.returncode == MISSING_ROOT_STATUS
        result.assert_stderr(error)
        assert result.calls == []
    assert trace == [*leading, *choice, error]
