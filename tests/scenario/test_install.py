"""Installing: cmake --install lays out tarvin-bind, its man page, the CMake package and each
target's stripped template; a copy bound from the installed files runs, also when a publisher's
own CMake project binds it; and CPack packages the same files as Debian expects them.

A template tree installs what it built: its own template, beside the tool of the host tree it
builds for its scenario tests (that tree's "tool" component), so that it needs no other template
tree. The release tree installs the whole package, all six templates from their trees, and makes
and checks the Debian package. Until those trees are built it skips that part and says which are
missing; scripts/test.sh builds them first, so there (CI=true or TARVIN_REQUIRE_ALL=1) a missing
template fails the file instead."""

import dataclasses
import email.utils
import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
from pathlib import Path

import pytest

from conftest import Tarvin, missing_prerequisite, require_all

TEMPLATE_TREE = os.environ.get("TARVIN_TREE") == "template"
# The host tree without sanitizers, whose scenario runs go through valgrind.
RELEASE_TREE = os.environ.get("TARVIN_TREE") == "host" and os.environ.get("TARVIN_MEMCHECK") == "1"
pytestmark = pytest.mark.skipif(not (TEMPLATE_TREE or RELEASE_TREE),
                                reason="installs in the template trees and the release tree; the sanitized tree ships nothing")

TARGET = os.environ.get("TARVIN_TARGET", "")
# Each target and the preset whose tree builds its template (cmake/targets.cmake).
PRESETS = {"linux-arm": "armhf", "linux-arm64": "arm64", "linux-x64": "x64", "linux-x86": "x86", "linux-ppc64le": "ppc64le",
           "linux-s390x": "s390x", "linux-riscv64": "riscv64", "linux-musl-arm": "musl-armhf",
           "linux-musl-arm64": "musl-arm64", "linux-musl-x64": "musl-x64", "linux-musl-x86": "musl-x86",
           "linux-musl-ppc64le": "musl-ppc64le", "linux-musl-s390x": "musl-s390x", "linux-musl-riscv64": "musl-riscv64"}
TARGETS = tuple(PRESETS)
INSTALLED_TARGETS = TARGETS if RELEASE_TREE else (TARGET,)
TEMPLATE_PATH = Path("lib/tarvin", TARGET, "tarvin")
TOOL_FILES = {
    "bin/tarvin-bind",
    "share/man/man1/tarvin-bind.1.gz",
    "share/man/man7/tarvin.7.gz",
    "share/bash-completion/completions/tarvin-bind",
    "share/doc/tarvin/copyright",
    "share/doc/tarvin/changelog.gz",
    "lib/cmake/tarvin/tarvinConfig.cmake",
    "lib/cmake/tarvin/tarvinConfigVersion.cmake",
    "include/tarvin/resolver.h",
    "share/lintian/overrides/tarvin",
}
PROGRAMS = ("bin/tarvin-bind", *(f"lib/tarvin/{target}/tarvin" for target in INSTALLED_TARGETS))
INSTALLED = TOOL_FILES | {f"lib/tarvin/{target}/tarvin" for target in INSTALLED_TARGETS}
ZERO_COMMIT = "0" * 40


def host_tree(build):
    """The host tree that built tarvin-bind (<tree>/bin/tarvin-bind): the release tree itself, or
    the one a template tree builds in <tree>/host."""
    return build.bind.parent.parent


def install(tree, prefix, component=None):
    command = ["cmake", "--install", str(tree), "--prefix", str(prefix)]
    if component:
        command += ["--component", component]
    return subprocess.run(command, capture_output=True, text=True)


def files_below(directory):
    return {str(path.relative_to(directory)) for path in Path(directory).rglob("*") if not path.is_dir()}


def cache_entries(tree):
    """The entries of a tree's CMakeCache.txt, NAME -> value."""
    entries = {}
    for line in (Path(tree) / "CMakeCache.txt").read_text().splitlines():
        match = re.match(r"([^#/][^:=]*):[A-Z]+=(.*)", line)
        if match:
            entries[match.group(1)] = match.group(2)
    return entries


def template_sources(build):
    """The stripped template each installed target comes from."""
    if TEMPLATE_TREE:
        return {TARGET: Path(os.environ["TARVIN_BUILD_DIR"], "stripped", "tarvin")}
    cache = cache_entries(host_tree(build))
    return {target: Path(cache[f"TARVIN_TEMPLATE_{target}"]) for target in TARGETS}


def require_every_template(build):
    """Skips (or, for a whole run, fails) a release-tree test while a template tree is unbuilt."""
    missing = [f"{target} at {path} (the {PRESETS[target]} preset)" for target, path in template_sources(build).items()
               if not path.is_file()]
    if not missing:
        return
    reason = "the release tree installs and packages every template; not built yet: " + ", ".join(missing)
    if require_all():
        missing_prerequisite(reason)
    pytest.skip(reason)


def install_package(build, prefix):
    """Installs what this tree can into prefix: the release tree whole, or a template tree's template
    beside its host tree's tool; returns prefix."""
    if TEMPLATE_TREE:
        steps = [(host_tree(build), "tool"), (os.environ["TARVIN_BUILD_DIR"], None)]
    else:
        require_every_template(build)
        steps = [(host_tree(build), None)]
    for tree, component in steps:
        done = install(tree, prefix, component)
        assert done.returncode == 0, done.stderr
    return prefix


@pytest.fixture
def installed(build, tmp_path):
    return install_package(build, tmp_path / "prefix")


def workshop(build, installed, tmp_path):
    return Tarvin(dataclasses.replace(build, launcher=installed / TEMPLATE_PATH, bind=installed / "bin/tarvin-bind"),
                  tmp_path)


def readelf(option, path):
    return subprocess.run(["readelf", "-W", option, str(path)], check=True, capture_output=True, text=True).stdout


def section_names(path):
    return {field for line in readelf("-S", path).splitlines() for field in line.split() if field.startswith(".")}


def test_installs_the_tool_its_documents_and_the_stripped_templates(build, installed):
    assert files_below(installed) == INSTALLED
    assert os.access(installed / "bin/tarvin-bind", os.X_OK)
    for target, source in template_sources(build).items():
        template = installed / "lib/tarvin" / target / "tarvin"
        assert os.access(template, os.X_OK)
        assert template.read_bytes() == source.read_bytes(), target
        assert not {".symtab", ".strtab", ".debug_info"} & section_names(template), target
    if TEMPLATE_TREE:
        assert (installed / TEMPLATE_PATH).stat().st_size < build.launcher.stat().st_size
        assert ".symtab" in section_names(build.launcher)


@pytest.mark.parametrize("program", PROGRAMS)
def test_installed_programs_bind_at_load_protect_relocated_data_and_carry_no_compiler_notes(installed, program):
    path = installed / program
    dynamic = readelf("-d", path)
    assert re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic) or re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic)
    assert re.search(r"^\s*GNU_RELRO\s", readelf("-l", path), re.MULTILINE)
    assert ".comment" not in section_names(path)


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
    assert f"targets: {';'.join(sorted(INSTALLED_TARGETS))} at {installed / TEMPLATE_PATH}" in configured.stdout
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


def configure_host_tree(source, tree, *options, env=None):
    return subprocess.run(["cmake", "-S", str(source), "-B", str(tree), "-DBUILD_TESTING=OFF", *options],
                          capture_output=True, text=True, env=env)


def test_missing_templates_stop_the_install_before_anything_is_installed(tmp_path):
    tree, prefix = tmp_path / "host", tmp_path / "prefix"
    # This tree's template and one more are missing; the rest are stand-ins, since installing checks
    # that the files exist, not what they hold. Every missing one is named, not only the first.
    other = next(target for target in reversed(TARGETS) if target != TARGET)
    missing = {target: tmp_path / "no-template-tree" / target / "tarvin" for target in (TARGET, other)}
    stand_in = tmp_path / "stand-in"
    stand_in.write_bytes(b"")
    templates = [f"-DTARVIN_TEMPLATE_{target}={missing.get(target, stand_in)}" for target in TARGETS]
    configured = configure_host_tree(os.environ["TARVIN_SOURCE_DIR"], tree, *templates)
    assert configured.returncode == 0, configured.stderr
    (tree / "bin").mkdir(exist_ok=True)
    (tree / "bin/tarvin-bind").write_bytes(b"")
    done = install(tree, prefix)
    assert done.returncode != 0
    message = " ".join(done.stderr.split())
    for target in TARGETS:
        assert (f"No {target} template at " in message) == (target in missing), target
    for target, path in missing.items():
        assert f"No {target} template at {path}: build the {PRESETS[target]} preset first" in message
    assert "Nothing was installed." in message
    assert not prefix.exists() or files_below(prefix) == set()


@pytest.mark.parametrize("page, headings", [
    ("man1/tarvin-bind.1.gz", ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SHOW", "EXIT STATUS", "EXAMPLES",
                               "FILES", "SEE ALSO")),
    ("man7/tarvin.7.gz", ("NAME", "DESCRIPTION", "SEARCH ORDER", "ENVIRONMENT", "FILES", "EXIT STATUS",
                          "SECURITY", "TARGETS", "SEE ALSO")),
])
def test_the_man_pages_render_without_warnings(installed, page, headings):
    source = gzip.decompress((installed / "share/man" / page).read_bytes())
    # -P-cbou: plain text, without the overstriking that makes terminals show bold.
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou"], input=source, capture_output=True)
    assert done.returncode == 0
    assert done.stderr == b""
    text = done.stdout.decode()
    for heading in headings:
        assert f"\n{heading}\n" in text
    if page.startswith("man7"):
        # The targets come from the target table: every one the package knows, with its variable.
        for target in TARGETS:
            assert f"\n       {target}\n" in text, target
        assert "VELMAR_ROOT_ARM64," in text


def complete(installed, cwd, *words):
    """What the installed completion offers for the command line words, the last being the word
    under the cursor, as bash calls it: sourced, with COMP_WORDS and COMP_CWORD set."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tarvin_bind; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    env = {"PATH": f"{installed / 'bin'}:{os.environ['PATH']}"}
    done = subprocess.run(["bash", "-c", script, "complete", installed / "share/bash-completion/completions/tarvin-bind",
                           "tarvin-bind", *words], capture_output=True, text=True, cwd=cwd, env=env)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return sorted(line for line in done.stdout.splitlines() if line)


def test_the_bash_completion_offers_verbs_options_targets_places_and_files(installed, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    (work / "app.dll").write_bytes(b"")
    (work / "app.bundle").write_bytes(b"")
    (work / "runtime").mkdir()
    cases = [
        (["s"], ["show", "sign", "signature", "statement"]),
        (["t"], ["targets"]),
        ([""], ["app.bundle", "app.dll", "extract", "runtime", "show", "sign", "signature", "statement", "targets",
                "verify"]),
        (["--t"], ["--target"]),
        (["--target", ""], sorted(INSTALLED_TARGETS)),
        ([f"--target={TARGET or 'linux-arm'}"[:-1]], [TARGET or "linux-arm"]),
        (["--target", TARGET or "linux-arm", "out", "--app", "app.d"], ["app.dll"]),
        (["--bundle", "app.b"], ["app.bundle"]),
        (["--runtime-dir", ""], ["runtime"]),
        (["--search", "app,"], ["app,environment", "app,global", "app,runtime-dir"]),
        (["--search", "global,app,e"], ["global,app,environment"]),
        (["--bundle-offset", ""], []),
        (["show", "-"], ["--json"]),
        (["extract", "--f"], ["--force"]),
        (["targets", ""], []),
        (["verify", "app.d"], ["app.dll"]),
        (["verify", "app", "--a"], ["--allowed-signers"]),
        (["verify", "app", "--allowed-signers", "app.d"], ["app.dll"]),
        (["verify", "app", "--identity", ""], []),
        (["sign", "app", "-"], ["--key", "--signature"]),
        (["sign", "app", "--key", "app.b"], ["app.bundle"]),
        (["statement", "-"], []),
        (["--sign-k"], ["--sign-key"]),
    ]
    for words, offered in cases:
        assert complete(installed, work, *words) == offered, words


def make_package(tree, directory, umask=0o022, env=None):
    """Runs cpack for the tree's package in directory, under umask; returns the package's path."""
    directory.mkdir(parents=True)
    previous = os.umask(umask)
    try:
        subprocess.run(["cpack", "-G", "DEB", "-B", str(directory), "--config", str(tree / "CPackConfig.cmake")],
                       check=True, capture_output=True, cwd=directory, env=env)
    finally:
        os.umask(previous)
    [package] = directory.glob("tarvin_*.deb")
    return package


def archive_dates(package):
    """The modification times of the package's ar members and of every file of its data archive."""
    data = package.read_bytes()
    assert data.startswith(b"!<arch>\n")
    dates, position = [], 8
    while position < len(data):
        header = data[position:position + 60]
        dates.append(int(header[16:28]))
        position += 60 + int(header[48:58])
        position += position % 2
    fsys = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package)], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(fsys)) as archive:
        members = archive.getmembers()
    return dates, members


def needed_packages(program):
    """The Debian packages of this machine that hold the libraries program needs."""
    multiarch = subprocess.run(["gcc", "-print-multiarch"], check=True, capture_output=True, text=True).stdout.strip()
    owners = set()
    for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", readelf("-d", program)):
        found = subprocess.run(["dpkg-query", "-S", f"*/{multiarch}/{soname}"], check=True, capture_output=True,
                               text=True).stdout
        for line in found.splitlines():
            packages, _, path = line.rpartition(": ")
            if path.endswith(f"/{multiarch}/{soname}"):
                owners |= {package.split(":")[0] for package in packages.split(", ")}
    return owners


def test_the_debian_package_holds_the_installed_files_as_debian_expects(build, tmp_path):
    if not RELEASE_TREE:
        pytest.skip("the package holds every target's template: the release tree makes and checks it")
    tree = host_tree(build)
    require_every_template(build)
    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    package = make_package(tree, tmp_path / "a", 0o022, env)

    listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True, capture_output=True, text=True).stdout
    files = {line.split()[-1] for line in listing.splitlines() if not line.startswith("d")}
    assert files == {"./usr/" + path for path in INSTALLED}

    # Made again, later and by someone with another umask, the package has the same bytes: every
    # file and archive carries the tree's build date, every directory the same mode.
    assert make_package(tree, tmp_path / "b", 0o002, env).read_bytes() == package.read_bytes()
    date = int(re.search(r'set\(CPACK_TARVIN_SOURCE_DATE_EPOCH "(\d+)"\)', (tree / "CPackConfig.cmake").read_text())[1])
    dates, members = archive_dates(package)
    assert set(dates) == {date}
    assert {member.mtime for member in members} == {date}
    assert {member.mode for member in members if member.isdir()} == {0o755}
    assert {(member.uid, member.gid) for member in members} == {(0, 0)}
    # SOURCE_DATE_EPOCH given to cpack takes precedence, as the reproducible-builds convention has it.
    dates, members = archive_dates(make_package(tree, tmp_path / "c", env=env | {"SOURCE_DATE_EPOCH": "1234567890"}))
    assert set(dates) | {member.mtime for member in members} == {1234567890}

    fields = {name: subprocess.run(["dpkg-deb", "-f", str(package), name], check=True, capture_output=True,
                                   text=True).stdout.rstrip("\n")
              for name in ("Depends", "Description", "Maintainer", "Version")}
    synopsis = fields["Description"].split("\n")[0]
    assert 0 < len(synopsis) <= 80, synopsis
    assert fields["Maintainer"] == cache_entries(tree)["TARVIN_PACKAGE_MAINTAINER"]
    # The dependencies are computed from the tool: the package of every library it needs, each
    # with the minimum version its symbols ask for, and nothing for the templates' libraries.
    depends = dict(re.fullmatch(r"(\S+) \(>= (\S+)\)", item.strip()).groups() for item in fields["Depends"].split(","))
    staged = tmp_path / "staged"
    subprocess.run(["dpkg-deb", "-x", str(package), str(staged)], check=True)
    assert set(depends) == needed_packages(staged / "usr/bin/tarvin-bind")
    # One version for the package, its newest changelog entry and the tool it installs.
    changelog = Path(os.environ["TARVIN_SOURCE_DIR"], "packaging/changelog").read_text()
    assert re.match(r"tarvin \(([^)]+)\) ", changelog)[1] == fields["Version"]
    reported = subprocess.run([staged / "usr/bin/tarvin-bind", "--version"], check=True, capture_output=True,
                              text=True).stdout
    assert reported.startswith(f"tarvin-bind {fields['Version']} ("), reported

    lintian = shutil.which("lintian")
    if lintian is None:
        missing_prerequisite("lintian is not installed (scripts/setup.sh installs it)")
    # Every tag, down to the pedantic and experimental ones, is either absent or overridden with
    # its reason in packaging/lintian-overrides; an override that no longer applies is a tag too.
    done = subprocess.run([lintian, "-I", "-E", "--pedantic", "--fail-on", "error,warning,info,pedantic,experimental",
                           str(package)], capture_output=True, text=True)
    tags = [line for line in done.stdout.splitlines() if re.match(r"[EWIPXC]: ", line)]
    assert (done.returncode, tags) == (0, []), done.stdout + done.stderr


def changelog_date():
    """The date on the newest entry of packaging/changelog, in seconds since 1970."""
    text = Path(os.environ["TARVIN_SOURCE_DIR"], "packaging/changelog").read_text()
    return int(email.utils.parsedate_to_datetime(re.search(r"^ -- .*>  (.*)$", text, re.MULTILINE)[1]).timestamp())


def configured_identity(output):
    """The commit identifier and the build date a configuration run reports."""
    commit = re.search(r"tarvin commit identifier: (\S+)", output)[1]
    date = re.search(r"tarvin build date: (\S+)", output)[1]
    return commit, int(date)


@pytest.fixture(scope="module")
def unpacked_sources(tmp_path_factory):
    """The sources as a release tarball holds them: no .git, no build trees."""
    copy = tmp_path_factory.mktemp("tarball") / "tarvin-6.1.0"
    shutil.copytree(os.environ["TARVIN_SOURCE_DIR"], copy, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "__pycache__"))
    return copy


GIVEN_COMMIT = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"


@pytest.mark.parametrize("options, date, expected", [
    ([], None, (ZERO_COMMIT, "changelog")),
    ([f"-DTARVIN_COMMIT={GIVEN_COMMIT}"], None, (GIVEN_COMMIT, "changelog")),
    ([], "1234567890", (ZERO_COMMIT, 1234567890)),
], ids=["nothing given", "commit given", "SOURCE_DATE_EPOCH given"])
def test_a_tree_from_a_tarball_takes_the_commit_and_date_it_is_given(build, unpacked_sources, tmp_path, options, date,
                                                                      expected):
    if not RELEASE_TREE:
        pytest.skip("configures a host tree: once, in the release tree")
    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    if date is not None:
        env["SOURCE_DATE_EPOCH"] = date
    done = configure_host_tree(unpacked_sources, tmp_path / "tree", *options, env=env)
    assert done.returncode == 0, done.stderr
    commit, expected_date = expected
    assert configured_identity(done.stdout) == (commit, changelog_date() if expected_date == "changelog" else expected_date)


def test_a_checkout_takes_the_commit_and_date_of_its_head(build, tmp_path):
    if not RELEASE_TREE:
        pytest.skip("configures a host tree: once, in the release tree")
    source = os.environ["TARVIN_SOURCE_DIR"]
    if not (Path(source) / ".git").exists():
        pytest.skip("the sources are not a git checkout")

    def git(*args):
        return subprocess.run(["git", "-C", source, *args], check=True, capture_output=True, text=True).stdout.strip()

    env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    done = configure_host_tree(source, tmp_path / "tree", env=env)
    assert done.returncode == 0, done.stderr
    assert configured_identity(done.stdout) == (git("rev-parse", "HEAD"), int(git("log", "-1", "--format=%ct")))


@pytest.mark.parametrize("option, env, complaint", [
    (f"-DTARVIN_COMMIT={GIVEN_COMMIT.upper()}", {}, "TARVIN_COMMIT must be 40 lower-case hexadecimal digits"),
    (f"-DTARVIN_COMMIT={GIVEN_COMMIT[:12]}", {}, "TARVIN_COMMIT must be 40 lower-case hexadecimal digits"),
    ("-DTARVIN_PACKAGE_MAINTAINER=maintainers@tarvin.invalid", {}, "TARVIN_PACKAGE_MAINTAINER must read 'Name <address>'"),
    ("", {"SOURCE_DATE_EPOCH": "yesterday"}, "is not a number of seconds since 1970: 'yesterday'"),
], ids=["upper-case commit", "short commit", "maintainer without name", "SOURCE_DATE_EPOCH not a number"])
def test_a_malformed_commit_maintainer_or_date_stops_the_configuration(build, unpacked_sources, tmp_path, option, env,
                                                                      complaint):
    if not RELEASE_TREE:
        pytest.skip("configures a host tree: once, in the release tree")
    done = configure_host_tree(unpacked_sources, tmp_path / "tree", *filter(None, [option]), env=os.environ | env)
    assert done.returncode != 0
    assert complaint in " ".join(done.stderr.split())


def other_target_template(installed, tmp_path):
    """Another target's template and its name: one installed beside this target's (the release
    tree), or else this template with its program interpreter turned into the other C library
    family's loader of the same architecture, which is how tarvin-bind tells the two apart."""
    others = [target for target in INSTALLED_TARGETS if target != TARGET]
    if others:
        return installed / "lib/tarvin" / others[0] / "tarvin", others[0]
    image = (installed / TEMPLATE_PATH).read_bytes()
    # glibc's loader on ppc64le and s390x is ld64.so.N; the same length as the others' stems.
    glibc = b"/ld-linux" if b"/ld-linux" in image else b"/ld64.so."
    musl = b"/ld-musl-"
    mine, theirs = (musl, glibc) if b"-musl-" in TARGET.encode() else (glibc, musl)
    assert image.count(mine) == 1, f"{mine!r} stands {image.count(mine)} times in the template"
    other = tmp_path / "other-template"
    other.write_bytes(image.replace(mine, theirs))
    return other, TARGET.replace("linux-musl-", "linux-") if theirs == glibc else TARGET.replace("linux-", "linux-musl-")


def test_target_refuses_another_targets_template_in_its_place(build, installed, tmp_path):
    template, other = other_target_template(installed, tmp_path)
    (installed / TEMPLATE_PATH).write_bytes(template.read_bytes())
    result = subprocess.run([installed / "bin/tarvin-bind", "--target", TARGET, tmp_path / "copy", "--app", "app.dll"],
                            capture_output=True, timeout=60)
    assert result.returncode == 1
    assert f"is the template of {other}, not of {TARGET}".encode() in result.stderr, result.stderr
    assert not (tmp_path / "copy").exists()
