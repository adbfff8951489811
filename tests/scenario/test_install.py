"""Installing: cmake --install lays out tarvin-bind, its man page, the CMake package and every
target's stripped template; a copy bound from the installed files runs, also when a publisher's
own CMake project binds it; and CPack packages the same files as Debian expects them. Runs in each
template tree, whose own template it checks; the host tree it installs takes the other templates
from their trees."""

import dataclasses
import gzip
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import Tarvin, missing_prerequisite

pytestmark = pytest.mark.skipif(os.environ.get("TARVIN_TREE") != "template",
                                reason="installs a template, so it runs in the template trees")

TARGET = os.environ.get("TARVIN_TARGET", "")
TARGETS = ("linux-arm", "linux-arm64", "linux-x64", "linux-musl-arm", "linux-musl-arm64", "linux-musl-x64")
TEMPLATE_PATH = Path("lib/tarvin", TARGET, "tarvin")
INSTALLED = {
    "bin/tarvin-bind",
    *(f"lib/tarvin/{target}/tarvin" for target in TARGETS),
    "share/man/man1/tarvin-bind.1.gz",
    "share/doc/tarvin/copyright",
    "share/doc/tarvin/changelog.gz",
    "lib/cmake/tarvin/tarvinConfig.cmake",
    "lib/cmake/tarvin/tarvinConfigVersion.cmake",
    "share/lintian/overrides/tarvin",
}


def host_tree(build):
    """The host tree that built tarvin-bind (<tree>/bin/tarvin-bind)."""
    return build.bind.parent.parent


def install(tree, prefix):
    return subprocess.run(["cmake", "--install", str(tree), "--prefix", str(prefix)], capture_output=True, text=True)


def files_below(directory):
    return {str(path.relative_to(directory)) for path in Path(directory).rglob("*") if not path.is_dir()}


@pytest.fixture
def installed(build, tmp_path):
    prefix = tmp_path / "prefix"
    for tree in (os.environ["TARVIN_BUILD_DIR"], host_tree(build)):
        done = install(tree, prefix)
        assert done.returncode == 0, done.stderr
    return prefix


def workshop(build, installed, tmp_path):
    return Tarvin(dataclasses.replace(build, launcher=installed / TEMPLATE_PATH, bind=installed / "bin/tarvin-bind"),
                  tmp_path)


def section_names(path):
    listing = subprocess.run([os.environ["TARVIN_TRIPLE"] + "-readelf", "-W", "-S", str(path)], check=True,
                             capture_output=True, text=True).stdout
    return {field for line in listing.splitlines() for field in line.split() if field.startswith(".")}


def test_installs_the_tool_its_documents_and_the_stripped_templates(build, installed):
    assert files_below(installed) == INSTALLED
    assert os.access(installed / "bin/tarvin-bind", os.X_OK)
    assert os.access(installed / TEMPLATE_PATH, os.X_OK)
    template = (installed / TEMPLATE_PATH).read_bytes()
    assert len(template) < build.launcher.stat().st_size
    assert ".symtab" in section_names(build.launcher)
    assert not {".symtab", ".strtab", ".debug_info"} & section_names(installed / TEMPLATE_PATH)


@pytest.mark.parametrize("how", ["template path", "--target"])
def test_a_copy_bound_from_the_installed_files_runs(build, installed, tmp_path, how):
    tarvin = workshop(build, installed, tmp_path)
    app_dir = tarvin.app_dir()
    tarvin.place_resolver(app_dir, "all")
    if how == "template path":
        copy = tarvin.bind(app_dir, "app.dll")
    else:
        copy = app_dir / "app"
        subprocess.run([installed / "bin/tarvin-bind", "--target", TARGET, copy, "--app", "app.dll"], check=True)
    result = tarvin.run(copy, "hello", env={"FAKE_RESOLVER_STATUS": "42"})
    assert result.returncode == 42
    assert result.stderr == b""
    [call] = result.entry_calls
    assert call["entry"] == "merrow_main_startupinfo"
    assert call["app"] == os.fsencode(app_dir / "app.dll")


CONSUMER = """cmake_minimum_required(VERSION 3.25)
project(consumer NONE)
find_package(tarvin CONFIG REQUIRED)
tarvin_bind(hello OUTPUT app/hello APP hello.dll TARGET @TARGET@)
message(STATUS "targets: ${tarvin_TARGETS} at ${tarvin_TEMPLATE_@TARGET@}")
""".replace("@TARGET@", TARGET)


def test_a_cmake_project_finds_the_package_and_binds_a_copy_that_runs(build, installed, tmp_path):
    source, tree = tmp_path / "consumer", tmp_path / "consumer-build"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(CONSUMER)
    configured = subprocess.run(["cmake", "-S", source, "-B", tree, f"-DCMAKE_PREFIX_PATH={installed}"],
                                capture_output=True, text=True)
    assert configured.returncode == 0, configured.stderr
    assert f"targets: {';'.join(sorted(TARGETS))} at {installed / TEMPLATE_PATH}" in configured.stdout
    subprocess.run(["cmake", "--build", tree], check=True, capture_output=True)

    tarvin = workshop(build, installed, tmp_path)
    app_dir = tree / "app"
    (app_dir / "hello.dll").write_bytes(b"")
    tarvin.place_resolver(app_dir, "startupinfo")
    result = tarvin.run(app_dir / "hello", env={"FAKE_RESOLVER_STATUS": "7"})
    assert (result.returncode, result.stderr) == (7, b"")
    assert result.entry_calls[0]["app"] == os.fsencode(app_dir / "hello.dll")

    # A new template makes a new copy; nothing new, no work.
    rebuilt = subprocess.run(["cmake", "--build", tree], check=True, capture_output=True, text=True)
    assert "Binding" not in rebuilt.stdout
    os.utime(installed / TEMPLATE_PATH)
    rebuilt = subprocess.run(["cmake", "--build", tree], check=True, capture_output=True, text=True)
    assert f"Binding app/hello to hello.dll ({TARGET})" in rebuilt.stdout


def test_a_missing_template_stops_the_install_before_anything_is_installed(tmp_path):
    tree, prefix = tmp_path / "host", tmp_path / "prefix"
    missing = tmp_path / "no-template-tree" / "tarvin"
    subprocess.run(["cmake", "-S", os.environ["TARVIN_SOURCE_DIR"], "-B", tree, "-DBUILD_TESTING=OFF",
                    f"-DTARVIN_TEMPLATE_{TARGET}={missing}"], check=True, capture_output=True)
    # Installing checks that the files exist, not what they hold: a stand-in for the built tool.
    (tree / "bin").mkdir(exist_ok=True)
    (tree / "bin/tarvin-bind").write_bytes(b"")
    done = install(tree, prefix)
    assert done.returncode != 0
    assert f"No {TARGET} template at {missing}: build the " in " ".join(done.stderr.split())
    assert not prefix.exists() or files_below(prefix) == set()


def test_the_man_page_renders_without_warnings(installed):
    page = gzip.decompress((installed / "share/man/man1/tarvin-bind.1.gz").read_bytes())
    # -P-cbou: plain text, without the overstriking that makes terminals show bold.
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou"], input=page, capture_output=True)
    assert done.returncode == 0
    assert done.stderr == b""
    text = done.stdout.decode()
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SHOW", "EXIT STATUS", "EXAMPLES", "FILES"):
        assert f"\n{heading}\n" in text


def test_the_debian_package_holds_the_installed_files_as_debian_expects(build, tmp_path):
    tree = host_tree(build)
    subprocess.run(["cpack", "-G", "DEB", "-B", str(tmp_path), "--config", str(tree / "CPackConfig.cmake")],
                   check=True, capture_output=True, cwd=tmp_path)
    [package] = tmp_path.glob("tarvin_*.deb")
    listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True, capture_output=True, text=True).stdout
    files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
    assert files == {"./usr/" + path for path in INSTALLED}
    lintian = shutil.which("lintian")
    if lintian is None:
        missing_prerequisite("lintian is not installed (scripts/setup.sh installs it)")
    done = subprocess.run([lintian, "--fail-on", "error", str(package)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_target_refuses_another_targets_template_in_its_place(build, installed, tmp_path):
    other = next(target for target in TARGETS if target != TARGET)
    (installed / TEMPLATE_PATH).write_bytes((installed / "lib/tarvin" / other / "tarvin").read_bytes())
    result = subprocess.run([installed / "bin/tarvin-bind", "--target", TARGET, tmp_path / "copy", "--app", "app.dll"],
                            capture_output=True, timeout=60)
    assert result.returncode == 1
    assert f"is the template of {other}, not of {TARGET}".encode() in result.stderr, result.stderr
    assert not (tmp_path / "copy").exists()
