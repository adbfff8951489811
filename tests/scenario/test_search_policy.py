"""The search policy a publisher binds into a copy: a runtime directory relative to the copy's own
directory, looked at right after the application's directory, and the places (app, runtime-dir,
environment, global) the copy may use at all, always tried in that order. A place the policy
leaves out reads nothing; when nothing is found the missing-runtime message names the places that
were searched.

Example: a copy tmp/app/app bound with --runtime-dir ../runtime --search app,runtime-dir looks in
tmp/app/ and tmp/runtime and nowhere else, whatever VELMAR_ROOT or the install locations say.

Every copy has the test-only variables switched on (search_layouts.SearchLayout), so the global
location is the test's default root, and every place holds a complete runtime of its own unless
a case says otherwise: which one the resolver gets shows which place the search used.
"""

import os
import subprocess

import pytest

from conftest import (ARCH_ROOT, RECORD_RUNTIME_DIR_AT, RECORD_SEARCH_AT, RESOLVER_NOT_FOUND, as_bytes,
                      enable_test_overrides, missing_runtime_lines, write_record)
from search_layouts import (
    RID,
    canon,
    env_root_line,
    global_root_line,
    install_file_lines,
    no_versions_line,
    not_found_line,
    one_version_lines,
    only_call,
    search,  # noqa: F401 (a fixture)
    slash,
    summary_line,
)

GENERIC = "VELMAR_ROOT"


def policy_line(words, runtime_dir=None):
    text = b"The publisher's search policy of this copy: " + words.encode()
    if runtime_dir is None:
        return text + b"."
    return text + b", with the runtime directory [" + runtime_dir.encode() + b"]."


def runtime_dir_line(root):
    return b"Using the runtime directory [" + as_bytes(root) + b"] as runtime location."


def passed_line(joined):
    return b"The runtime directory [" + as_bytes(joined) + b"] holds no host/fxr; the search goes on."


def searched_lines(*places):
    """The list of places in the missing-runtime message of a copy with a policy."""
    return [b"  - " + what.encode() + b" [" + as_bytes(where) + b"]" for what, where in places]


def missing_under_policy_lines(exe, words, searched):
    """The missing-runtime message of a copy with a policy: the usual twelve lines, with the places
    that were searched after the "Not found" line. A copy that may use neither the environment nor
    the global location can be served by no installed runtime: its message says that its own is
    missing, and gives no download link."""
    usual = missing_runtime_lines(canon(exe), RID)
    listing = [b"Searched only where the publisher of this application allows (" + words.encode() + b"):", *searched]
    if "environment" not in words.split(",") and "global" not in words.split(","):
        return [b"This application's own Velmar runtime is missing.", *usual[1:6], *listing,
                b"", b"No runtime installed on this system can serve it."]
    return [*usual[:6], *listing, *usual[6:]]


class Policy:
    """A SearchLayout whose copy is bound with tarvin-bind options, and the places around it: the
    runtime directory tmp/runtime (for ../runtime), a root for the variables and the default root."""

    def __init__(self, search, tarvin, tmp_path, options, places=("runtime", "env", "default")):
        self.search = search
        search.exe = tarvin.bind(search.app, "app.dll", options=options)
        enable_test_overrides(search.exe)
        self.runtime = tmp_path / "runtime"
        self.env_root = tmp_path / "env-root"
        self.joined = slash(search.app) + b"../runtime"
        for place, root in (("runtime", self.runtime), ("env", self.env_root), ("default", search.default_root)):
            if place in places:
                tarvin.runtime_root(root, {"6.0.16": "startupinfo"})


@pytest.fixture
def policy(search, tarvin, tmp_path):
    return lambda options, **more: Policy(search, tarvin, tmp_path, options, **more)


def expect_missing_under_policy(search, env, words, listed):
    """Runs the copy with tracing off and traced at verbosity 4; both runs must end with the
    missing-runtime message of a copy with a policy alone, its status and no resolver call.
    Returns the trace."""
    message = missing_under_policy_lines(search.exe, words, listed)
    quiet, _ = search.run(env, verbosity=None)
    traced, trace = search.run(env)
    for result in (quiet, traced):
        assert result.returncode == RESOLVER_NOT_FOUND
        result.assert_stderr(*message)
        assert result.calls == []
    assert trace[-len(message) - 1:] == [
        b"The required library libmerrow.so could not be found under the search policy [" + words.encode() + b"].",
        *message]
    return trace[:-len(message) - 1]


# --- the runtime directory ---------------------------------------------------------------------------


@pytest.mark.parametrize("options, words", [
    (["--runtime-dir", "../runtime"], "app,runtime-dir,environment,global"),
    (["--runtime-dir=../runtime", "--search", "runtime-dir,app"], "app,runtime-dir"),
], ids=["everywhere", "kiosk"])
def test_runtime_directory_is_used_right_after_the_application_directory(search, policy, options, words):
    p = policy(options)

    result, trace = search.run({GENERIC: str(p.env_root)})

    assert result.returncode == 0
    result.assert_stderr()
    # Canonical, as a root variable's is: the resolver gets no "../" in its root.
    assert trace == [policy_line(words, "../runtime"), runtime_dir_line(canon(p.runtime)),
                     *one_version_lines(canon(p.runtime))]
    assert only_call(result)["root"] == canon(p.runtime)


def test_library_beside_the_application_still_comes_first(search, policy, tarvin):
    policy(["--runtime-dir", "../runtime"])
    tarvin.place_resolver(search.app, "startupinfo")

    result, trace = search.run()

    assert result.returncode == 0
    assert trace == [policy_line("app,runtime-dir,environment,global", "../runtime"),
                     b"Resolved fxr [" + slash(search.app) + b"libmerrow.so]..."]
    assert only_call(result)["root"] == slash(search.app)


@pytest.mark.parametrize("layout", ["missing", "empty directory", "host without fxr", "regular file"])
def test_runtime_directory_without_host_fxr_passes_the_search_on(search, policy, tmp_path, layout):
    p = policy(["--runtime-dir", "../runtime"], places=("env",))
    if layout == "empty directory":
        p.runtime.mkdir()
    elif layout == "host without fxr":
        (p.runtime / "host").mkdir(parents=True)
    elif layout == "regular file":
        p.runtime.write_bytes(b"")

    result, trace = search.run({GENERIC: str(p.env_root)})

    assert result.returncode == 0
    result.assert_stderr()
    assert trace == [policy_line("app,runtime-dir,environment,global", "../runtime"), passed_line(p.joined),
                     env_root_line(GENERIC, canon(p.env_root)), *one_version_lines(canon(p.env_root))]
    assert only_call(result)["root"] == canon(p.env_root)


@pytest.mark.parametrize("fxr", ["no versions", "highest lacks library"])
def test_runtime_directory_with_host_fxr_is_chosen_errors_and_all(search, policy, tarvin, fxr):
    # A complete runtime waits under the variable and at the default root: neither is tried.
    p = policy(["--runtime-dir", "../runtime"], places=("env", "default"))
    if fxr == "no versions":
        (p.runtime / "host" / "fxr" / "latest").mkdir(parents=True)
        error = no_versions_line(canon(p.runtime) + b"/host/fxr")
    else:
        tarvin.runtime_root(p.runtime, {"7.0.0": None})
        error = (b"A fatal error occurred, the required library libmerrow.so could not be found in ["
                 + canon(p.runtime) + b"/host/fxr/7.0.0]")

    quiet, _ = search.run({GENERIC: str(p.env_root)}, verbosity=None)
    traced, trace = search.run({GENERIC: str(p.env_root)})

    for result in (quiet, traced):
        assert result.returncode == RESOLVER_NOT_FOUND
        result.assert_stderr(error)
        assert result.calls == []
    assert trace[:2] == [policy_line("app,runtime-dir,environment,global", "../runtime"),
                         runtime_dir_line(canon(p.runtime))]
    assert trace[-1] == error


def test_runtime_directory_is_relative_to_the_copys_own_directory(search, tarvin, tmp_path):
    # The application lives in a subdirectory of the copy's: the runtime directory does not follow it.
    (search.app / "lib").mkdir()
    (search.app / "lib" / "app.dll").write_bytes(b"")
    search.exe = tarvin.bind(search.app, "lib/app.dll", options=["--runtime-dir", "runtime", "--search",
                                                                  "app,runtime-dir"])
    enable_test_overrides(search.exe)
    runtime = tarvin.runtime_root(search.app / "runtime", {"6.0.16": "startupinfo"})
    tarvin.runtime_root(search.app / "lib" / "runtime", {"6.0.16": "plain"})

    result, _ = search.run(verbosity=None)

    assert result.returncode == 0
    assert only_call(result)["root"] == canon(runtime)
    assert only_call(result)["app"] == slash(search.app) + b"lib/app.dll"


# --- the places a policy leaves out ---------------------------------------------------------------

# Each place holds a complete runtime, and the arch variable names a missing path: were it read,
# its "Did not find" line would show. Expected: the trace after the policy line, and the root.
@pytest.mark.parametrize("words, beside_app, expected", [
    ("app,global", True, "app"),
    ("app,global", False, "default"),
    ("environment", True, "env"),
    ("global", True, "default"),
    ("runtime-dir,global", True, "runtime"),
    ("environment,global", False, "env"),
], ids=["app-first", "no-environment", "environment-only", "global-only", "no-app", "no-app-with-env"])
def test_a_policy_uses_only_the_places_it_names(search, policy, tarvin, tmp_path, words, beside_app, expected):
    options = ["--search", words] + (["--runtime-dir", "../runtime"] if "runtime-dir" in words else [])
    p = policy(options)
    if beside_app:
        tarvin.place_resolver(search.app, "startupinfo")
    env = {ARCH_ROOT: str(tmp_path / "missing"), GENERIC: str(p.env_root)}
    lines = {
        "app": [b"Resolved fxr [" + slash(search.app) + b"libmerrow.so]..."],
        "runtime": [runtime_dir_line(canon(p.runtime)), *one_version_lines(canon(p.runtime))],
        "env": [not_found_line(ARCH_ROOT, tmp_path / "missing"), env_root_line(GENERIC, canon(p.env_root)),
                *one_version_lines(canon(p.env_root))],
        "default": [*install_file_lines(search.config), global_root_line(search.default_root),
                    *one_version_lines(search.default_root)],
    }
    roots = {"app": slash(search.app), "runtime": canon(p.runtime), "env": canon(p.env_root),
             "default": as_bytes(search.default_root)}
    words_in_order = ",".join(w for w in ("app", "runtime-dir", "environment", "global") if w in words.split(","))

    result, trace = search.run(env)

    assert result.returncode == 0
    result.assert_stderr()
    assert trace[0] == policy_line(words_in_order, "../runtime" if "runtime-dir" in words else None)
    assert trace[1:] == lines[expected]
    assert only_call(result)["root"] == roots[expected]


def test_a_kiosk_copy_reads_no_variable_and_no_install_location(search, policy, tmp_path):
    # Nothing but the copy's own places: every one of these would be traced if it were read.
    p = policy(["--runtime-dir", "../runtime", "--search", "app,runtime-dir"], places=())
    search.arch_file.write_text(f"{tmp_path / 'registered'}\n")
    env = {ARCH_ROOT: str(tmp_path / "missing"), GENERIC: str(tmp_path / "missing")}

    trace = expect_missing_under_policy(search, env, "app,runtime-dir", searched_lines(
        ("the application's directory", slash(search.app)), ("the runtime directory", p.joined)))

    assert trace == [policy_line("app,runtime-dir", "../runtime"), passed_line(p.joined)]


# --- nothing found ------------------------------------------------------------------------------------

# Expected: the places the message names, in order. "variables" stands for the two root variables,
# none of which named anything; "chosen" for a variable that chose a root without host/fxr, which
# ends the search as it always has.
@pytest.mark.parametrize("options, words, variable, expected", [
    (["--search", "app"], "app", None, ["app"]),
    (["--search", "environment"], "environment", None, ["variables"]),
    (["--search", "global,app"], "app,global", None, ["app", "global"]),
    (["--runtime-dir", "../runtime"], "app,runtime-dir,environment,global", None,
     ["app", "runtime", "variables", "global"]),
    (["--search", "environment,global"], "environment,global", "empty", ["chosen"]),
], ids=["app-only", "environment-only", "app-and-global", "everywhere", "variable-chose-an-empty-root"])
def test_missing_runtime_message_names_the_places_searched(search, policy, tmp_path, options, words, variable,
                                                           expected):
    p = policy(options, places=())
    (tmp_path / "empty").mkdir()
    env = {GENERIC: str(tmp_path / variable)} if variable else {}
    places = {
        "app": ("the application's directory", slash(search.app)),
        "runtime": ("the runtime directory", p.joined),
        "global": ("the global location", search.default_root),
        "chosen": ("the environment variable " + GENERIC, canon(tmp_path / "empty")),
    }
    listed = [b"  - the environment variables " + ARCH_ROOT.encode() + b" and VELMAR_ROOT" if name == "variables"
              else searched_lines(places[name])[0] for name in expected]

    trace = expect_missing_under_policy(search, env, words, listed)

    assert trace[0] == policy_line(words, "../runtime" if "runtime-dir" in words else None)


def test_the_default_policy_given_explicitly_behaves_as_a_copy_without_one(search, policy, tmp_path):
    policy(["--search", "global,environment,app"], places=())
    empty = tmp_path / "empty"
    empty.mkdir()

    trace = search.expect_missing_runtime({GENERIC: str(empty)})

    # Only the policy line tells them apart: the summary and the message are today's.
    assert trace == [
        policy_line("app,environment,global"),
        env_root_line(GENERIC, canon(empty)),
        *install_file_lines(search.config),
        summary_line(slash(search.app), GENERIC, search.default_root, search.config),
        *search.missing_runtime(),
    ]


# --- binding -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("options, subject", [
    (["--runtime-dir", "/opt/runtime"], "--runtime-dir"),
    (["--search", "app,bogus"], "--search"),
    (["--search", "app,app"], "--search"),
    (["--search", ""], "--search"),
    (["--search", "app,runtime-dir"], "--search"),
    (["--runtime-dir", "rt", "--search", "app"], "--runtime-dir"),
], ids=["absolute-runtime-dir", "unknown-word", "repeated-word", "empty-list", "runtime-dir-without-directory",
        "directory-never-searched"])
def test_a_policy_that_cannot_be_is_a_usage_error(tarvin, tmp_path, options, subject):
    out = tmp_path / "app"
    done = subprocess.run([str(tarvin.build.bind), str(tarvin.build.launcher), str(out), "--app", "app.dll",
                           *options], capture_output=True)
    assert done.returncode == 2
    assert done.stderr.startswith(b"tarvin-bind: " + subject.encode() + b": ")
    assert done.stderr.count(b"\n") == 1
    assert not out.exists()


# --- records patched by hand --------------------------------------------------------------------------


def test_an_absolute_runtime_directory_in_the_record_is_ignored(search, policy, tarvin, tmp_path):
    # tarvin-bind refuses one; joined to the copy's directory it would stand in for it.
    p = policy(["--runtime-dir", "../runtime"], places=("runtime", "env"))
    absolute = tarvin.runtime_root(tmp_path / "absolute", {"6.0.16": "plain"})
    write_record(search.exe, RECORD_RUNTIME_DIR_AT, os.fsencode(absolute) + b"\0")

    result, trace = search.run({GENERIC: str(p.env_root)})

    assert result.returncode == 0
    assert only_call(result)["root"] == canon(p.env_root)
    assert trace[:2] == [policy_line("app,runtime-dir,environment,global", str(absolute)),
                         b"Ignoring the runtime directory [" + os.fsencode(absolute) + b"]: it is not relative to"
                         b" the copy's directory."]


def test_a_record_whose_policy_permits_no_place_says_so(search, policy):
    policy(["--search", "app,runtime-dir", "--runtime-dir", "../runtime"])
    write_record(search.exe, RECORD_SEARCH_AT, bytes(4))
    usual = missing_runtime_lines(canon(search.exe), RID)

    for verbosity in (None, "4"):
        result, _ = search.run(verbosity=verbosity)

        assert result.returncode == RESOLVER_NOT_FOUND
        result.assert_stderr(b"This application's own Velmar runtime is missing.", *usual[1:6],
                             b"Searched nowhere: the publisher of this application allows no place.", b"",
                             b"No runtime installed on this system can serve it.")
        assert result.calls == []
