"""The choice below host/fxr: the subdirectory whose name is the highest version wins, in one pass
over the listing, and its libmerrow.so is loaded; no lower version is ever tried.

The root comes from VELMAR_ROOT, so the install locations never play a part. Where several
version folders hold a library, every loser's is the "plain" variant and the winner's the
"startupinfo" one: the entry point called proves which library was loaded.
"""

import pytest

from conftest import as_bytes, read_lines
from search_layouts import (
    MISSING_ROOT_STATUS,
    STARTUPINFO,
    canon,
    env_root_line,
    library_missing_line,
    listing,
    newest_lines,
    no_versions_line,
    only_call,
    search_part,
    trace_env,
)


def run_below(tarvin, app, root, verbosity="3", trace=None):
    """Runs the bound copy with VELMAR_ROOT=root; returns (result, search part of the trace)."""
    _, exe = app
    env = {"VELMAR_ROOT": str(root)}
    if trace is not None:
        env.update(trace_env(trace, verbosity))
    result = tarvin.run(exe, env=env)
    return result, (search_part(read_lines(trace)) if trace is not None else None)


def runtime(tarvin, root, names, winner):
    """host/fxr/<name> for each name, with the startupinfo library for the winner, plain elsewhere."""
    return tarvin.runtime_root(root, {name: "startupinfo" if name == winner else "plain" for name in names})


@pytest.mark.parametrize("names, chosen", [
    (["5.0.17", "6.0.16", "6.0.2"], "6.0.16"),
    (["9.0.0", "10.0.0", "9.10.0"], "10.0.0"),
    (["6.0.16", "7.0.0-preview.1"], "7.0.0-preview.1"),
    (["6.0.16", "6.0.16-rc.1"], "6.0.16"),
    (["7.0.0-rc.2", "7.0.0-rc.10", "7.0.0-preview.9", "7.0.0-rc.1.5"], "7.0.0-rc.10"),
    (["latest", "6.0", "06.0.16", "5.0.17"], "5.0.17"),
    (["6.0.16.1", "6.0.16x", "7.0.0-", "8.0.0-rc.01", "v9.0.0", "5.0.17"], "5.0.17"),
    (["6.0.16+build.7", "6.0.2"], "6.0.16+build.7"),
], ids=["numeric-not-textual", "double-digit-major", "pre-release-of-higher-version", "release-beats-its-rc",
        "numeric-pre-release-identifiers", "non-versions-skipped", "malformed-versions-skipped", "build-part-in-name"])
def test_highest_version_directory_is_chosen_and_loaded(tarvin, app, tmp_path, names, chosen):
    root = runtime(tarvin, tmp_path / "runtime", names, chosen)
    fxr = canon(root) + b"/host/fxr"

    result, trace = run_below(tarvin, app, root, trace=tmp_path / "trace.txt")

    assert result.returncode == 0
    result.assert_stderr()
    # At verbosity 3: the root, "Reading", one "Considering" per listed name (whether a version
    # or not), "Detected latest" with the full path, "Resolved fxr" with the library's path.
    assert sorted(listing(root / "host" / "fxr")) == sorted(names)
    assert trace == [env_root_line("VELMAR_ROOT", canon(root)),
                     *newest_lines(fxr, listing(root / "host" / "fxr"), chosen)]
    call = only_call(result)
    assert (call["entry"], call["root"]) == (STARTUPINFO, canon(root))


# Names of equal precedence differ only in build metadata; the one last in byte order wins, so the
# choice does not depend on the order in which the file system lists them (each table row is
# also made in the reverse order, which changes the listing on some file systems).
@pytest.mark.parametrize("names, chosen", [
    (["6.0.16+a", "6.0.16+b", "6.0.16+c", "6.0.15"], "6.0.16+c"),
    (["6.0.16", "6.0.16+a"], "6.0.16+a"),
    (["6.0.16+B", "6.0.16+a"], "6.0.16+a"),
    (["6.0.16+9", "6.0.16+10"], "6.0.16+9"),
    (["7.0.0-rc.1+x", "7.0.0-rc.1+y", "6.0.16+z"], "7.0.0-rc.1+y"),
], ids=["letters", "none-against-some", "case", "digits-as-bytes", "pre-release"])
@pytest.mark.parametrize("order", ["as-listed", "reversed"])
def test_among_equal_precedence_the_last_in_byte_order_wins(tarvin, app, tmp_path, names, chosen, order):
    fxr_dir = tmp_path / "runtime" / "host" / "fxr"
    for name in names if order == "as-listed" else reversed(names):
        (fxr_dir / name).mkdir(parents=True)
    root = runtime(tarvin, tmp_path / "runtime", names, chosen)

    result, trace = run_below(tarvin, app, root, trace=tmp_path / "trace.txt")

    assert result.returncode == 0
    assert trace[1:] == newest_lines(canon(fxr_dir), listing(fxr_dir), chosen)
    assert only_call(result)["entry"] == STARTUPINFO


def test_the_winner_by_byte_order_is_used_even_without_a_library(tarvin, app, tmp_path):
    # Not a fallback to a sibling of equal precedence that has one: the choice stays the same
    # whatever the listing, and so does the failure.
    root = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16+a": "startupinfo", "6.0.16+b": None})

    result, _ = run_below(tarvin, app, root)

    assert result.returncode == MISSING_ROOT_STATUS
    result.assert_stderr(library_missing_line(canon(root) + b"/host/fxr/6.0.16+b"))
    assert result.calls == []


def test_links_to_directories_are_considered_and_other_entries_are_not(tarvin, app, tmp_path):
    root = runtime(tarvin, tmp_path / "runtime", ["6.0.16"], None)
    fxr_dir = root / "host" / "fxr"
    store = tmp_path / "store"
    tarvin.place_resolver(store / "eight", "startupinfo")
    (fxr_dir / "8.0.0").symlink_to(store / "eight")
    (fxr_dir / "9.9.9").write_bytes(b"")
    (fxr_dir / "8.5.0").symlink_to(fxr_dir / "9.9.9")
    (fxr_dir / "9.0.0").symlink_to(tmp_path / "nowhere")

    result, trace = run_below(tarvin, app, root, trace=tmp_path / "trace.txt")

    assert result.returncode == 0
    result.assert_stderr()
    assert sorted(listing(fxr_dir)) == ["6.0.16", "8.0.0"]
    # The version directory and the library keep the link's path; nothing is resolved.
    assert trace[1:] == newest_lines(canon(fxr_dir), listing(fxr_dir), "8.0.0")
    assert only_call(result)["entry"] == STARTUPINFO


@pytest.mark.parametrize("layout", ["empty", "no version names", "highest lacks library"])
def test_failed_choice_is_one_error_line(tarvin, app, tmp_path, layout):
    fxr_dir = tmp_path / "runtime" / "host" / "fxr"
    fxr_dir.mkdir(parents=True)
    fxr = canon(fxr_dir)
    if layout == "no version names":
        for name in ("latest", "6.0", "v6.0.16"):
            (fxr_dir / name).mkdir()
        (fxr_dir / "6.0.17").write_bytes(b"")
    if layout == "highest lacks library":
        # The lower version's library is complete, yet never tried.
        tarvin.runtime_root(tmp_path / "runtime", {"7.0.0": None, "6.0.16": "startupinfo"})
        (fxr_dir / "7.0.0" / "libmerrow.so.6").write_bytes(b"")
        error = library_missing_line(fxr + b"/7.0.0")
        choice = newest_lines(fxr, listing(fxr_dir), "7.0.0")[:-1]
    else:
        error = no_versions_line(fxr)
        choice = [b"Reading fx resolver directory=[" + fxr + b"]",
                  *[b"Considering fxr version=[" + as_bytes(name) + b"]..." for name in listing(fxr_dir)]]

    quiet, _ = run_below(tarvin, app, tmp_path / "runtime")
    traced, trace = run_below(tarvin, app, tmp_path / "runtime", trace=tmp_path / "trace.txt")

    for result in (quiet, traced):
        assert result.returncode == MISSING_ROOT_STATUS
        result.assert_stderr(error)
        assert result.calls == []
    assert trace == [env_root_line("VELMAR_ROOT", canon(tmp_path / "runtime")), *choice, error]
