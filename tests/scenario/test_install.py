"""Installing: cmake --install lays out tarvin-bind and the armhf template, a copy bound from the
installed files runs, and CPack packages the same two files."""

import dataclasses
import os
import subprocess
from pathlib import Path

import pytest

from conftest import Tarvin

pytestmark = pytest.mark.skipif(os.environ.get("TARVIN_TARGET") != "armhf",
                                reason="installs the armhf template, so it runs in the armhf tree")

TEMPLATE_PATH = Path("lib/tarvin/linux-arm/tarvin")


def host_tree(build):
    """The host tree that built tarvin-bind (<tree>/bin/tarvin-bind)."""
    return build.bind.parent.parent


def install(tree, prefix):
    subprocess.run(["cmake", "--install", str(tree), "--prefix", str(prefix)], check=True, capture_output=True)


@pytest.fixture
def installed(build, tmp_path):
    prefix = tmp_path / "prefix"
    install(os.environ["TARVIN_BUILD_DIR"], prefix)
    install(host_tree(build), prefix)
    return prefix


def test_installs_the_binding_tool_and_the_template_unchanged(build, installed):
    assert os.access(installed / "bin/tarvin-bind", os.X_OK)
    assert os.access(installed / TEMPLATE_PATH, os.X_OK)
    assert (installed / TEMPLATE_PATH).read_bytes() == build.launcher.read_bytes()


def test_a_copy_bound_from_the_installed_files_runs(build, installed, tmp_path):
    tarvin = Tarvin(dataclasses.replace(build, launcher=installed / TEMPLATE_PATH, bind=installed / "bin/tarvin-bind"),
                    tmp_path)
    app_dir = tarvin.app_dir()
    tarvin.place_resolver(app_dir, "all")
    copy = tarvin.bind(app_dir, "app.dll")
    result = tarvin.run(copy, "hello", env={"FAKE_RESOLVER_STATUS": "42"})
    assert result.returncode == 42
    assert result.stderr == b""
    [call] = result.entry_calls
    assert call["entry"] == "merrow_main_startupinfo"
    assert call["app"] == os.fsencode(app_dir / "app.dll")


def test_the_debian_package_holds_the_tool_and_the_template(build, tmp_path):
    tree = host_tree(build)
    subprocess.run(["cpack", "-G", "DEB", "-B", str(tmp_path), "--config", str(tree / "CPackConfig.cmake")],
                   check=True, capture_output=True, cwd=tmp_path)
    [package] = tmp_path.glob("tarvin_*.deb")
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True, capture_output=True, text=True).stdout
    files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
    assert files == {"./usr/bin/tarvin-bind", "./usr/" + str(TEMPLATE_PATH)}
