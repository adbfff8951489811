"""The CMake package as a publisher's project meets it: docs/example configured and built against a
prefix the package was installed into, natively and with a cross toolchain file of the kind device
projects have (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), and small projects of the test's own that
give tarvin_bind() each of its keywords, wrong ones included.

Everything here runs on the build machine: cmake, the compilers and tarvin-bind. So the file runs
once per tree, where test_install.py installs: in the release tree, which installs the whole
package, and in each template tree on its first userland, which installs the tool beside its own
template. Only the release tree has the targets the example binds by default and the compilers'
own, so there the kiosk's copy also runs, natively and under qemu, with the resolver the example
built against the installed header."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import SOURCE_DIR, missing_prerequisite
from test_install import RELEASE_TREE, TEMPLATE_TREE, install_package

ONE_USERLAND = os.environ.get("TARVIN_USERLAND") in ("host", "bookworm", "musl")
pytestmark = pytest.mark.skipif(not (RELEASE_TREE or (TEMPLATE_TREE and ONE_USERLAND)),
                                reason="builds on the build machine alone: once in the release tree and once in "
                                       "each template tree (its first userland); the sanitized tree ships nothing")

TARGET = os.environ.get("TARVIN_TARGET", "")
EXAMPLE = SOURCE_DIR / "docs" / "example"
# The cross compiler scripts/setup.sh installs, its Debian 12 userland, and qemu to run a copy there.
CROSS_COMPILER = "aarch64-linux-gnu-gcc"
CROSS_ROOT = "/usr/aarch64-linux-gnu"
CROSS_EMULATOR = "qemu-aarch64"
# A toolchain file as a project for devices has one: every find_* of the target's files looks
# below CMAKE_FIND_ROOT_PATH alone, packages included.
TOOLCHAIN = f"""set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER {CROSS_COMPILER})
set(CMAKE_FIND_ROOT_PATH {CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"""
ELF_MACHINES = {62: "x86-64", 183: "AArch64"}


@pytest.fixture(scope="module")
def prefix(build, tmp_path_factory):
    """The package installed once for the whole file: the release tree whole, or a template tree's
    template beside its host tree's tool."""
    return install_package(build, tmp_path_factory.mktemp("cmake-package") / "prefix")


@pytest.fixture(scope="module")
def toolchain(tmp_path_factory):
    if shutil.which(CROSS_COMPILER) is None:
        missing_prerequisite(f"{CROSS_COMPILER} is not installed (scripts/setup.sh installs it)")
    path = tmp_path_factory.mktemp("toolchain") / "aarch64.cmake"
    path.write_text(TOOLCHAIN)
    return path


def configure(source, tree, *options):
    return subprocess.run(["cmake", "-S", str(source), "-B", str(tree), *options], capture_output=True, text=True)


def build_tree(tree):
    done = subprocess.run(["cmake", "--build", str(tree)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def show(prefix, copy):
    done = subprocess.run([prefix / "bin/tarvin-bind", "show", "--json", copy], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def elf_machine(path):
    header = Path(path).read_bytes()[:20]
    assert header[:4] == b"\x7fELF", path
    return ELF_MACHINES.get(int.from_bytes(header[18:20], "little"), "another machine")


# What each copy of the example is bound for, and how the kiosk's copy runs here, if it does. The
# release tree keeps the example's own defaults, both ways: the kiosk's copy is then the target the
# C compiler builds its resolver for, the build machine's own natively. A template tree has its own
# target alone, which it gives by hand; where that is not the compiler's, the example must stop at
# configure time rather than pair a kiosk with a resolver it cannot load.
DEVICE_TARGET = "linux-musl-arm64" if RELEASE_TREE else TARGET
BUILDS = {
    "native": {"kiosk": TARGET, "compiler": "linux-x64", "run": [] if RELEASE_TREE else None},
    "cross": {"kiosk": "linux-arm64" if RELEASE_TREE else TARGET, "compiler": "linux-arm64",
              "run": [CROSS_EMULATOR, "-L", CROSS_ROOT] if RELEASE_TREE else None},
}


@pytest.mark.parametrize("how", BUILDS)
def test_the_example_binds_a_default_copy_and_a_kiosk_that_runs_its_own_resolver(prefix, request, tmp_path, how):
    kiosk_target, run = BUILDS[how]["kiosk"], BUILDS[how]["run"]
    options = [f"-DCMAKE_PREFIX_PATH={prefix}"]
    if how == "cross":
        options.append(f"-DCMAKE_TOOLCHAIN_FILE={request.getfixturevalue('toolchain')}")
    if not RELEASE_TREE:
        options += [f"-DEXAMPLE_DEVICE_TARGET={DEVICE_TARGET}", f"-DEXAMPLE_KIOSK_TARGET={kiosk_target}"]
    tree = tmp_path / "example"
    configured = configure(EXAMPLE, tree, *options)
    compiler = BUILDS[how]["compiler"]
    if kiosk_target != compiler:
        assert configured.returncode != 0
        assert (f"EXAMPLE_KIOSK_TARGET is {kiosk_target}, but the C compiler builds the kiosk's resolver for "
                f"{compiler}") in " ".join(configured.stderr.split())
        return
    assert configured.returncode == 0, configured.stderr
    build_tree(tree)

    device, kiosk = show(prefix, tree / "device/example"), show(prefix, tree / "kiosk/bin/example")
    assert (device["bound"], device["app"], device["target"]) == (True, "app.dll", DEVICE_TARGET)
    assert (device["search"], device["runtime_dir"]) == (["app", "environment", "global"], None)
    assert (kiosk["bound"], kiosk["app"], kiosk["target"]) == (True, "app.dll", kiosk_target)
    assert (kiosk["search"], kiosk["runtime_dir"]) == (["app", "runtime-dir"], "../runtime")
    # The resolver is compiled by the project's compiler against the installed header.
    build_machine = elf_machine(prefix / "bin/tarvin-bind")
    resolver = tree / "kiosk/runtime/host/fxr/1.0.0/libmerrow.so"
    assert elf_machine(resolver) == (build_machine if how == "native" else "AArch64")

    if run is None:
        return
    if run and shutil.which(run[0]) is None:
        missing_prerequisite(f"{run[0]} is not installed (scripts/setup.sh installs it)")
    # The resolver says what the copy gave it: the kiosk's runtime directory is the root.
    done = subprocess.run([*run, tree / "kiosk/bin/example", "first"], capture_output=True, env={}, timeout=60)
    assert (done.returncode, done.stderr) == (42, b""), done.stderr
    assert done.stdout.decode().splitlines() == [
        f"resolver: host {os.path.realpath(tree / 'kiosk/bin/example')}",
        f"resolver: root {os.path.realpath(tree / 'kiosk/runtime')}",
        f"resolver: app {os.path.realpath(tree / 'kiosk/bin/app.dll')}",
        "resolver: argument first",
    ]


FINDS = """cmake_minimum_required(VERSION 3.25)
project(finds NONE)
find_package(tarvin CONFIG REQUIRED @OPTIONS@)
message(STATUS "tarvin: ${tarvin_DIR}")
"""


# The last row is why the other two are needed: the toolchain file hides the prefix from a plain
# search.
@pytest.mark.parametrize("find_options, variable, found", [
    ("NO_CMAKE_FIND_ROOT_PATH", "CMAKE_PREFIX_PATH", True),
    ("", "tarvin_DIR", True),
    ("", "CMAKE_PREFIX_PATH", False),
], ids=["NO_CMAKE_FIND_ROOT_PATH", "tarvin_DIR", "CMAKE_PREFIX_PATH alone"])
def test_a_cross_build_finds_the_package_as_the_readme_says(prefix, toolchain, tmp_path, find_options, variable,
                                                            found):
    source = tmp_path / "finds"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(FINDS.replace("@OPTIONS@", find_options))
    value = prefix / "lib/cmake/tarvin" if variable == "tarvin_DIR" else prefix
    done = configure(source, tmp_path / "tree", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-D{variable}={value}")
    assert (done.returncode == 0) == found, done.stderr
    if found:
        assert f"tarvin: {prefix}/lib/cmake/tarvin" in done.stdout


CONSUMER = """cmake_minimum_required(VERSION 3.25)
project(consumer NONE)
find_package(tarvin CONFIG REQUIRED)
@CALLS@
"""


def consumer(tmp_path, calls):
    source = tmp_path / "consumer"
    source.mkdir(exist_ok=True)
    (source / "CMakeLists.txt").write_text(CONSUMER.replace("@CALLS@", calls))
    return source


def test_every_keyword_reaches_the_copy(prefix, tmp_path):
    template = prefix / "lib/tarvin" / TARGET / "tarvin"
    offset = template.stat().st_size
    source = consumer(tmp_path, f"""
tarvin_bind(from_file OUTPUT from-file/app APP_FILE name.txt TARGET {TARGET} SEARCH "app,global")
tarvin_bind(offset OUTPUT offset/app APP sub/app.dll TARGET {TARGET} BUNDLE_OFFSET {offset}
  RUNTIME_DIR ../runtime SEARCH app runtime-dir environment)
tarvin_bind(bundled OUTPUT bundled/app APP app.dll TARGET {TARGET} BUNDLE app.bundle FORCE)
""")
    (source / "name.txt").write_bytes(b"named by a file.dll")
    (source / "app.bundle").write_bytes(bytes(range(256)) * 16)
    tree = tmp_path / "tree"
    configured = configure(source, tree, f"-DCMAKE_PREFIX_PATH={prefix}")
    assert configured.returncode == 0, configured.stderr
    # An old file that is not a launcher copy: only FORCE lets the bind replace it.
    (tree / "bundled").mkdir()
    (tree / "bundled/app").write_bytes(b"not a copy\n")
    os.utime(tree / "bundled/app", (0, 0))
    build_tree(tree)

    copies = {name: show(prefix, tree / name / "app") for name in ("from-file", "offset", "bundled")}
    assert {name: (copy["app"], copy["target"], copy["bundle_offset"], copy["search"], copy["runtime_dir"])
            for name, copy in copies.items()} == {
        "from-file": ("named by a file.dll", TARGET, 0, ["app", "global"], None),
        "offset": ("sub/app.dll", TARGET, offset, ["app", "runtime-dir", "environment"], "../runtime"),
        "bundled": ("app.dll", TARGET, offset, ["app", "environment", "global"], None),
    }
    assert (tree / "bundled/app").read_bytes()[offset:] == (source / "app.bundle").read_bytes()


def test_sign_key_signs_the_copy_at_build_time(prefix, tmp_path):
    keygen = shutil.which("ssh-keygen")
    if keygen is None:
        missing_prerequisite("ssh-keygen is not installed (scripts/setup.sh installs openssh-client)")
    source = consumer(tmp_path, f"tarvin_bind(signed OUTPUT signed/app APP app.dll TARGET {TARGET} SIGN_KEY keys/id)")
    (source / "keys").mkdir()
    subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-C", "ci", "-f", str(source / "keys/id")], check=True)
    public = " ".join((source / "keys/id.pub").read_text().split()[:2])
    (tmp_path / "allowed").write_text(f'ci@example.com namespaces="tarvin" {public}\n')
    tree = tmp_path / "tree"
    assert configure(source, tree, f"-DCMAKE_PREFIX_PATH={prefix}").returncode == 0
    build_tree(tree)

    done = subprocess.run([prefix / "bin/tarvin-bind", "verify", tree / "signed/app", "--allowed-signers",
                           tmp_path / "allowed", "--identity", "ci@example.com"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1].startswith("signature: good (ED25519 key SHA256:")
    # Another key is a dependency: the copy is signed again with it.
    for made in ("id", "id.pub"):
        (source / "keys" / made).unlink()
    subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-C", "ci", "-f", str(source / "keys/id")], check=True)
    assert "Binding" in build_tree(tree)
    assert subprocess.run([prefix / "bin/tarvin-bind", "verify", tree / "signed/app", "--allowed-signers",
                           tmp_path / "allowed"], capture_output=True).returncode == 4


def test_a_copy_is_bound_again_when_its_app_file_or_its_keywords_change(prefix, tmp_path):
    call = "tarvin_bind(copy OUTPUT app APP_FILE name.txt TARGET {target} SEARCH {search})"
    source = consumer(tmp_path, call.format(target=TARGET, search="app global"))
    (source / "name.txt").write_bytes(b"first.dll")
    tree = tmp_path / "tree"
    assert configure(source, tree, f"-DCMAKE_PREFIX_PATH={prefix}").returncode == 0
    assert "Binding app to the name in name.txt" in build_tree(tree)
    assert "Binding" not in build_tree(tree)

    (source / "name.txt").write_bytes(b"second.dll")
    assert "Binding" in build_tree(tree)
    assert show(prefix, tree / "app")["app"] == "second.dll"

    # Under make a custom command does not run again for a new command line alone.
    consumer(tmp_path, call.format(target=TARGET, search="app"))
    assert "Binding" in build_tree(tree)
    assert show(prefix, tree / "app")["search"] == ["app"]


# A copy at the path of its own target's name was two rules for one name: Ninja refused the tree,
# make bound it again on every build.
@pytest.mark.parametrize("generator", ["Ninja", "Unix Makefiles"])
@pytest.mark.parametrize("output", ["myapp", "bin/myapp"], ids=["named as its target", "in a directory"])
def test_a_copy_is_bound_once_under_either_generator(prefix, tmp_path, generator, output):
    if generator == "Ninja" and shutil.which("ninja") is None:
        missing_prerequisite("ninja is not installed (scripts/setup.sh installs it)")
    source = consumer(tmp_path, f"tarvin_bind(myapp OUTPUT {output} APP myapp.dll TARGET {TARGET})")
    tree = tmp_path / "tree"
    configured = configure(source, tree, "-G", generator, f"-DCMAKE_PREFIX_PATH={prefix}")
    assert configured.returncode == 0, configured.stderr

    assert f"Binding {output} to myapp.dll" in build_tree(tree)
    assert "Binding" not in build_tree(tree)
    assert show(prefix, tree / output)["app"] == "myapp.dll"
    # The template is a dependency on either path.
    os.utime(prefix / "lib/tarvin" / TARGET / "tarvin")
    assert "Binding" in build_tree(tree)


def test_a_call_without_a_target_warns_that_it_takes_the_default(prefix, tmp_path):
    source = consumer(tmp_path, "tarvin_bind(copy OUTPUT app APP app.dll)\n"
                                f"tarvin_bind(chosen OUTPUT chosen APP app.dll TARGET {TARGET})")
    done = configure(source, tmp_path / "tree", f"-DCMAKE_PREFIX_PATH={prefix}")
    # A template tree's prefix holds its own target alone, and the default's absence then stops.
    assert (done.returncode == 0) == (prefix / "lib/tarvin/linux-arm/tarvin").exists(), done.stderr
    said = " ".join(done.stderr.split())
    assert said.count("CMake Warning") == 1
    assert ("tarvin_bind(copy): no TARGET given, so the copy is bound for linux-arm, the default; give TARGET "
            "<target> (installed: ") in said


@pytest.mark.parametrize("keywords, complaint", [
    ("APP app.dll APP_FILE name.txt", "APP and APP_FILE exclude each other"),
    ("APP app.dll BUNDLE app.bundle BUNDLE_OFFSET 4096", "BUNDLE and BUNDLE_OFFSET exclude each other"),
    ("", "APP or APP_FILE is required"),
    ('APP ""', "APP needs a value"),
    ("APP app.dll RUNTIME_DIR", "RUNTIME_DIR needs a value"),
    ("APP app.dll SEARCH", "SEARCH needs a value"),
    ("APP app.dll TARGET linux-armx", "no template for linux-armx in"),
    ("APP app.dll BUNDEL app.bundle", "unexpected arguments BUNDEL;app.bundle"),
], ids=["APP with APP_FILE", "BUNDLE with BUNDLE_OFFSET", "no application", "empty APP", "RUNTIME_DIR without value",
        "SEARCH without value", "unknown target", "misspelt keyword"])
def test_wrong_keywords_stop_the_configuration_and_name_what_is_wrong(prefix, tmp_path, keywords, complaint):
    source = consumer(tmp_path, f"tarvin_bind(copy OUTPUT app {keywords})")
    done = configure(source, tmp_path / "tree", f"-DCMAKE_PREFIX_PATH={prefix}")
    assert done.returncode != 0
    assert f"tarvin_bind(copy): {complaint}" in " ".join(done.stderr.split())

