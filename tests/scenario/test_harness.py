"""The harness itself: a tree that lacks what it should have built fails, a machine that cannot run
a test reports a skip to ctest (status 77), and a run that must run everything fails on such a skip."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SKIPPED_STATUS, not_run_by_ctest

HERE = Path(__file__).resolve().parent

CASES = """
import pytest
from conftest import skip_for_environment

def test_passes():
    pass

@pytest.mark.skipif(True, reason="not for this target")
def test_not_for_this_target():
    pass

def test_needs_a_namespace():
    skip_for_environment("cannot make a private mount namespace here")
"""

PLAIN_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(HERE)}


def pytest_run(path, env, *options):
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
                           *options, str(path)], capture_output=True, text=True, env=env, cwd=path.parent,
                          timeout=600)


@pytest.mark.parametrize("selection, env, status, says", [
    ("test_passes or test_not_for_this_target", {}, 0, None),
    ("test_not_for_this_target", {}, SKIPPED_STATUS, None),
    ("test_passes or test_needs_a_namespace", {}, SKIPPED_STATUS, "skipped: environment: cannot make"),
    ("test_passes or test_needs_a_namespace", {"TARVIN_REQUIRE_ALL": "1"}, 1, "FAILED: every test must run here"),
    ("test_passes or test_needs_a_namespace", {"CI": "true"}, 1, "FAILED: every test must run here"),
], ids=["a target skip passes", "nothing ran", "an environment skip", "required to run all", "in CI"])
def test_skips_reach_ctest_as_what_they_are(tmp_path, selection, env, status, says):
    cases = tmp_path / "test_cases.py"
    cases.write_text(CASES)
    done = pytest_run(cases, {**PLAIN_ENV, **env}, "-k", selection)
    assert done.returncode == status, done.stdout + done.stderr
    if says:
        assert says in done.stdout


def test_a_tool_the_tree_did_not_build_fails_the_file_and_is_named(tmp_path):
    not_run_by_ctest()
    missing = tmp_path / "no-such-tree" / "tarvin-bind"
    env = {**os.environ, "TARVIN_BIND": str(missing), "TARVIN_BUILD_DIR": str(tmp_path)}
    done = pytest_run(HERE / "test_launch.py", env, "-x")
    assert done.returncode == 1, done.stdout
    assert f"the tarvin-bind {missing} is not built" in done.stdout
