"""A copy that knows its own payload: tarvin-bind records the image's SHA-256 at every bind and,
with --bundle, the bundle's length and SHA-256. A copy whose file ends before its bundle does
refuses to start (status 160, bundle_truncated); `tarvin-bind verify` recomputes each part and
says whether it is intact, damaged or not recorded; `tarvin-bind extract` writes the bundle out
byte for byte; `tarvin-bind targets` lists what --target accepts.

Example: a copy bound with a 4,096-byte bundle at offset N is N + 4,096 bytes long; cut to
N + 4,000 it exits 160 with one line giving both sizes, and verify says "bundle: damaged".

The copies are bound from this tree's template with the real tarvin-bind; a copy bound by a
template without a record (the small C template of test_bind.py) stands for one that an older
tarvin-bind made.
"""

import hashlib
import json
import os
import shutil
import subprocess

import pytest

from conftest import BUNDLE_TRUNCATED, as_bytes, missing_prerequisite
from test_bind import SHIM_SOURCE, TEMPLATE_SOURCE, compile_c

BUNDLE_ENTRY = "merrow_main_bundle_startupinfo"
RECORD_SIGNATURE = bytes.fromhex("dfdfad90a6a86b056f52f307b0e70fd63f48601d0188e3c556f736fe0c191e1d")


def canon(path):
    return os.fsencode(os.path.realpath(path))


def tool(tarvin, *args, cwd=None, env=None):
    return subprocess.run([str(tarvin.build.bind), *map(str, args)], capture_output=True, cwd=cwd, env=env)


def truncated_line(exe, size, end, where="ends"):
    return (b"The file of this executable [" + canon(exe) + b"] is " + str(size).encode()
            + b" bytes long, but its bundle " + where.encode() + b" at byte " + str(end).encode()
            + b": the file was cut or stripped.")


@pytest.fixture
def bundled(tarvin, tmp_path):
    """A self-contained single-file copy tmp_path/app/app with a 4,096-byte bundle; returns (copy,
    bundle bytes, offset)."""
    directory = tarvin.app_dir(files=[])
    data = os.urandom(4096)
    (tmp_path / "app.bundle").write_bytes(data)
    exe = tarvin.bind(directory, "app.dll", bundle=tmp_path / "app.bundle")
    tarvin.place_resolver(directory, "bundle")
    return exe, data, tarvin.build.launcher.stat().st_size


@pytest.fixture(scope="module")
def recordless_template(tmp_path_factory):
    """A template without a publisher's record, as a launcher older than the record is."""
    if shutil.which("cc") is None:
        missing_prerequisite("no C compiler to build the template without a record")
    return compile_c(TEMPLATE_SOURCE, tmp_path_factory.mktemp("recordless") / "template")


def cut(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


def flip(path, at):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


# --- the launcher ------------------------------------------------------------------------------------


@pytest.mark.parametrize("missing", [1, 96, 4096], ids=["one-byte", "some", "the-whole-bundle"])
def test_a_cut_copy_refuses_to_start_and_says_by_how_much(tarvin, bundled, missing):
    exe, data, offset = bundled
    end = offset + len(data)
    cut(exe, end - missing)

    traced = tarvin.run(exe, env={"KESTRO_TRACE": "1"})
    quiet = tarvin.run(exe)

    for result in (traced, quiet):
        assert result.returncode == BUNDLE_TRUNCATED
        assert result.calls == []
    quiet.assert_stderr(truncated_line(exe, end - missing, end))
    # Right after the binding check, before the search: the trace ends there.
    assert traced.lines[-2:] == [b"The managed DLL bound to this executable is: 'app.dll'",
                                 truncated_line(exe, end - missing, end)]


def test_a_whole_copy_starts_and_so_does_one_with_bytes_after_its_bundle(tarvin, bundled):
    exe, data, offset = bundled
    for extra in (b"", b"signature block appended later"):
        with open(exe, "ab") as f:
            f.write(extra)
        result = tarvin.run(exe)
        assert result.returncode == 0
        result.assert_stderr()
        assert [call["entry"] for call in result.entry_calls] == [BUNDLE_ENTRY]
        assert result.entry_calls[0]["offset"] == offset


def test_a_cut_copy_started_through_a_link_names_its_real_file(tarvin, bundled, tmp_path):
    exe, data, offset = bundled
    cut(exe, offset + 10)
    (tmp_path / "link").symlink_to(exe)

    result = tarvin.run(exe, program=tmp_path / "link")

    assert result.returncode == BUNDLE_TRUNCATED
    result.assert_stderr(truncated_line(exe, offset + 10, offset + len(data)))


def test_a_copy_bound_by_its_offset_alone_is_not_checked(tarvin, tmp_path):
    # Nothing says how long a bundle appended by other means is: the copy starts as it always did,
    # as long as its bundle begins inside the file.
    directory = tarvin.app_dir(files=[])
    offset = tarvin.build.launcher.stat().st_size + 4096
    exe = tarvin.bind(directory, "app.dll", bundle_offset=offset)
    with open(exe, "ab") as f:
        f.write(bytes(offset + 1 - exe.stat().st_size))
    tarvin.place_resolver(directory, "bundle")

    result = tarvin.run(exe)

    assert result.returncode == 0
    assert [call["entry"] for call in result.entry_calls] == [BUNDLE_ENTRY]


# A copy bound by an older tarvin-bind records no length, and one patched by hand may name any
# offset: a bundle that cannot even begin inside the file is a cut copy too, whose offset would
# otherwise reach the resolver as a place it cannot read, or as a negative number.
@pytest.mark.parametrize("past, offset", [(0, None), (1, None), (4096, None), (None, 0x7654_3210_fedc_ba98),
                                          (None, 0xfedc_ba98_7654_3210)],
                         ids=["at-the-end", "one-past", "a-page-past", "far-past", "negative"])
def test_a_bundle_that_begins_past_the_end_of_the_file_is_a_cut_copy(tarvin, tmp_path, past, offset):
    # Binding writes in place: the copy is as long as its template.
    size = tarvin.build.launcher.stat().st_size
    offset = size + past if offset is None else offset
    directory = tarvin.app_dir(files=[])
    exe = tarvin.bind(directory, "app.dll", bundle_offset=offset)
    tarvin.place_resolver(directory, "bundle")

    result = tarvin.run(exe)

    assert result.returncode == BUNDLE_TRUNCATED
    result.assert_stderr(truncated_line(exe, size, offset, "begins"))
    assert result.calls == []


# --- verify ------------------------------------------------------------------------------------------


def verify(tarvin, path):
    """verify's text lines and JSON object, checked for agreeing with each other and the status."""
    text = tool(tarvin, "verify", path)
    as_json = tool(tarvin, "verify", "--json", path)
    assert text.returncode == as_json.returncode
    assert text.stderr == as_json.stderr
    facts = json.loads(as_json.stdout)
    lines = dict(line.split(": ", 1) for line in text.stdout.decode().splitlines())
    assert list(lines) == ["image", "bundle"]
    for part in ("image", "bundle"):
        assert lines[part].startswith(facts[part]["state"])
    return text.returncode, lines, facts, text.stderr


def test_verify_finds_a_bound_copy_intact(tarvin, bundled, tmp_path):
    exe, data, offset = bundled
    status, lines, facts, stderr = verify(tarvin, exe)
    assert (status, stderr) == (0, b"")
    assert lines == {"image": "intact", "bundle": "intact"}
    assert facts["intact"] is True
    assert facts["bundle"] == {"state": "intact", "reason": None, "offset": offset, "length": len(data),
                               "sha256": hashlib.sha256(data).hexdigest(),
                               "recorded_sha256": hashlib.sha256(data).hexdigest()}
    assert facts["image"]["sha256"] == facts["image"]["recorded_sha256"]

    plain = tarvin.bind(tarvin.app_dir("plain"), "app.dll")
    status, lines, facts, stderr = verify(tarvin, plain)
    assert (status, stderr) == (0, b"")
    assert lines == {"image": "intact", "bundle": "not recorded (the copy has no bundle)"}


# Each damage, and the parts it must show as damaged.
@pytest.mark.parametrize("damage, image, bundle", [
    ("a byte of the code", "damaged", "intact"),
    ("a byte of the recorded image digest", "damaged", "intact"),
    ("a byte of the bundle", "intact", "damaged"),
    ("the bundle cut short", "intact", "damaged"),
    ("stripped of its bundle", "intact", "damaged"),
    ("bytes appended to the image of a copy without a bundle", "damaged", "not recorded"),
], ids=["code", "record", "bundle-byte", "bundle-cut", "bundle-gone", "image-grown"])
def test_verify_names_each_damaged_part(tarvin, bundled, damage, image, bundle):
    exe, data, offset = bundled
    if damage == "a byte of the code":
        flip(exe, offset // 3)
    elif damage == "a byte of the recorded image digest":
        flip(exe, exe.read_bytes().index(RECORD_SIGNATURE) + 88)
    elif damage == "a byte of the bundle":
        flip(exe, offset + 1000)
    elif damage == "the bundle cut short":
        cut(exe, offset + 4000)
    elif damage == "stripped of its bundle":
        cut(exe, offset)
    else:
        exe = tarvin.bind(tarvin.app_dir("plain"), "app.dll")
        with open(exe, "ab") as f:
            f.write(b"\0" * 16)

    status, lines, facts, stderr = verify(tarvin, exe)

    assert status == 1
    assert [lines[part].split(" (")[0] for part in ("image", "bundle")] == [image, bundle]
    assert facts["intact"] is False
    damaged = [part for part, state in (("image", image), ("bundle", bundle)) if state == "damaged"]
    assert stderr == b"tarvin-bind: " + as_bytes(exe) + b": damaged: its " + " and its ".join(damaged).encode() + b"\n"
    if "cut" in damage or "stripped" in damage:
        size = exe.stat().st_size
        assert lines["bundle"] == (f"damaged (the file is {size} bytes long, but its bundle ends at byte "
                                   f"{offset + len(data)}: the file was cut or stripped)")


def test_verify_reports_what_an_older_copy_never_recorded(tarvin, recordless_template, tmp_path):
    bundle = tmp_path / "b"
    bundle.write_bytes(b"bundle")
    done = tool(tarvin, recordless_template, tmp_path / "old", "--app", "app.dll", "--bundle", bundle)
    assert done.returncode == 0, done.stderr

    status, lines, facts, stderr = verify(tarvin, tmp_path / "old")

    assert (status, stderr) == (0, b"")
    assert lines == {"image": "not recorded (the copy has no record of it)",
                     "bundle": "not recorded (the copy has no record of it)"}
    assert facts["image"]["sha256"] is None and facts["bundle"]["length"] is None


def test_verify_of_a_template_exits_3_and_of_a_non_launcher_1(tarvin, tmp_path):
    template = tool(tarvin, "verify", tarvin.build.launcher)
    assert template.returncode == 3 and template.stdout == b""
    assert template.stderr.startswith(b"tarvin-bind: " + as_bytes(tarvin.build.launcher) + b": is an unbound template")
    (tmp_path / "notes").write_bytes(b"notes\n")
    other = tool(tarvin, "verify", tmp_path / "notes")
    assert other.returncode == 1 and other.stderr == b"tarvin-bind: " + as_bytes(tmp_path / "notes") + b": not an ELF file\n"


# What show reports of the record is what verify checks against, and "not recorded" (null) where
# binding recorded nothing: no bundle, a bundle by its offset alone, or a template without a record.
def test_show_reports_the_recorded_lengths_and_digests(tarvin, bundled, recordless_template, tmp_path):
    exe, data, offset = bundled
    plain = tarvin.bind(tarvin.app_dir("plain"), "app.dll")
    by_offset = tool(tarvin, tarvin.build.launcher, tmp_path / "by-offset", "--app", "app.dll",
                     "--bundle-offset", tarvin.build.launcher.stat().st_size)
    older = tool(tarvin, recordless_template, tmp_path / "old", "--app", "app.dll")
    assert by_offset.returncode == 0 and older.returncode == 0, (by_offset.stderr, older.stderr)
    image = verify(tarvin, exe)[2]["image"]["recorded_sha256"]
    plain_image = verify(tarvin, plain)[2]["image"]["recorded_sha256"]
    assert image and plain_image == image  # the image digest reads binding's bytes as zeros
    cases = [
        (exe, (str(len(data)), hashlib.sha256(data).hexdigest(), image)),
        (plain, ("not recorded", "not recorded", image)),
        (tmp_path / "by-offset", ("not recorded", "not recorded", image)),
        (tmp_path / "old", ("not recorded", "not recorded", "not recorded")),
    ]
    for copy, expected in cases:
        text = tool(tarvin, "show", copy)
        as_json = tool(tarvin, "show", "--json", copy)
        assert (text.returncode, text.stderr, as_json.returncode) == (0, b"", 0), copy
        lines = dict(line.split(": ", 1) for line in text.stdout.decode().splitlines())
        assert (lines["bundle length"], lines["bundle sha256"], lines["image sha256"]) == expected, copy
        facts = json.loads(as_json.stdout)
        as_null = [None if value == "not recorded" else value for value in expected]
        as_null[0] = None if as_null[0] is None else int(as_null[0])
        assert [facts["bundle_length"], facts["bundle_sha256"], facts["image_sha256"]] == as_null, copy


# --- extract -----------------------------------------------------------------------------------------


def test_extract_writes_the_bundle_back_byte_for_byte(tarvin, bundled, tmp_path):
    exe, data, offset = bundled
    # A copy signed afterwards carries more bytes: the recorded length says where the bundle ends.
    with open(exe, "ab") as f:
        f.write(b"appended later")

    done = tool(tarvin, "extract", exe, tmp_path / "out.bundle")

    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert (tmp_path / "out.bundle").read_bytes() == data
    assert oct((tmp_path / "out.bundle").stat().st_mode & 0o777) == oct(0o666 & ~current_umask())
    # The copy is bound again from the extracted bundle and is the same copy.
    tarvin.bind(tarvin.app_dir("again"), "app.dll", bundle=tmp_path / "out.bundle")
    assert (tmp_path / "again" / "app").read_bytes() == exe.read_bytes()[:offset + len(data)]


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_extract_of_a_copy_bound_by_its_offset_runs_to_the_end_of_the_file(tarvin, tmp_path):
    directory = tarvin.app_dir(files=[])
    exe = tarvin.bind(directory, "app.dll")
    offset = exe.stat().st_size
    write_offset = tool(tarvin, tarvin.build.launcher, directory / "app", "--app", "app.dll", "--bundle-offset",
                        offset)
    assert write_offset.returncode == 0, write_offset.stderr
    with open(exe, "ab") as f:
        f.write(b"appended by another tool")

    done = tool(tarvin, "extract", exe, tmp_path / "out")

    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out").read_bytes() == b"appended by another tool"


def snapshot(directory):
    return {name: (directory / name).read_bytes() for name in sorted(os.listdir(directory))
            if (directory / name).is_file()}


@pytest.mark.parametrize("case, status, reason", [
    ("no bundle", 1, "holds no bundle: its bundle offset is 0"),
    ("cut copy", 1, "was cut or stripped"),
    ("damaged bundle", 1, "its bundle is damaged"),
    ("existing output", 1, "exists; give --force to replace it"),
    ("output is the copy", 2, "is the FILE itself"),
    ("output is the copy, with --force", 2, "is the FILE itself"),
    ("unbound template", 1, "holds no bundle"),
], ids=["no-bundle", "cut", "damaged", "existing-output", "output-is-the-copy", "output-is-the-copy-forced",
        "template"])
def test_extract_refuses_and_leaves_everything_as_it_was(tarvin, bundled, tmp_path, case, status, reason):
    exe, data, offset = bundled
    source, output, options = exe, tmp_path / "out", []
    if case == "no bundle":
        source = tarvin.bind(tarvin.app_dir("plain"), "app.dll")
    elif case == "cut copy":
        cut(exe, offset + 100)
    elif case == "damaged bundle":
        flip(exe, offset + 7)
    elif case == "existing output":
        output.write_bytes(b"precious")
    elif case.startswith("output is the copy"):
        output = tmp_path / "link-to-the-copy"
        output.symlink_to(exe)
        options = ["--force"] if "force" in case else []
    else:
        source = tarvin.build.launcher
    before = (snapshot(tmp_path), snapshot(exe.parent))

    done = tool(tarvin, "extract", source, output, *options)

    assert done.returncode == status
    assert done.stdout == b""
    assert done.stderr.count(b"\n") == 1 and reason.encode() in done.stderr, done.stderr
    assert (snapshot(tmp_path), snapshot(exe.parent)) == before


def test_extract_replaces_an_existing_output_with_force(tarvin, bundled, tmp_path):
    exe, data, _ = bundled
    (tmp_path / "out").write_bytes(b"old")
    done = tool(tarvin, "extract", exe, tmp_path / "out", "--force")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out").read_bytes() == data
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".tarvin-bind.")]



@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    """test_bind.py's shim: SHIM_NO_COPY_RANGE makes the tool read and write instead of having the
    kernel copy, and SHIM_CORRUPT=N flips byte 50 of its N-th large write to a temporary file."""
    if shutil.which("cc") is None:
        missing_prerequisite("no C compiler to build the shim with")
    return compile_c(SHIM_SOURCE, tmp_path_factory.mktemp("shim") / "shim.so", "-shared", "-fPIC", "-ldl")


def shimmed(shim, **variables):
    return dict(os.environ, LD_PRELOAD=shim, **variables,
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


@pytest.mark.parametrize("copied_by", ["kernel", "reads and writes"])
def test_bind_and_extract_carry_the_bundle_byte_for_byte_either_way(tarvin, tmp_path, shim, copied_by):
    # More than one piece of the copy's, and not a whole number of them.
    data = os.urandom(3 * 1024 * 1024 + 17)
    (tmp_path / "app.bundle").write_bytes(data)
    env = shimmed(shim, **({} if copied_by == "kernel" else {"SHIM_NO_COPY_RANGE": "1"}))
    exe = tmp_path / "app"

    bound = tool(tarvin, tarvin.build.launcher, exe, "--app", "app.dll", "--bundle", tmp_path / "app.bundle", env=env)
    extracted = tool(tarvin, "extract", exe, tmp_path / "out", env=env)

    assert (bound.returncode, bound.stderr, extracted.returncode, extracted.stderr) == (0, b"", 0, b"")
    offset = tarvin.build.launcher.stat().st_size
    assert exe.read_bytes()[offset:] == data
    assert (tmp_path / "out").read_bytes() == data
    status, lines, facts, _ = verify(tarvin, exe)
    assert (status, lines) == (0, {"image": "intact", "bundle": "intact"})
    assert facts["bundle"]["recorded_sha256"] == hashlib.sha256(data).hexdigest()


def test_an_extract_that_does_not_read_back_right_never_replaces_the_old_output(tarvin, bundled, tmp_path, shim):
    exe, data, _ = bundled
    (tmp_path / "out").write_bytes(b"old")

    done = tool(tarvin, "extract", exe, tmp_path / "out", "--force",
                env=shimmed(shim, SHIM_NO_COPY_RANGE="1", SHIM_CORRUPT="1"))

    assert (done.returncode, done.stdout) == (1, b"")
    assert done.stderr == (b"tarvin-bind: " + as_bytes(tmp_path / "out")
                           + b": verification of the written bundle failed: it does not read back as written\n")
    assert (tmp_path / "out").read_bytes() == b"old"
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".tarvin-bind.")]

# --- targets -----------------------------------------------------------------------------------------


@pytest.fixture
def installed(tarvin, tmp_path):
    """A prefix with this tree's tarvin-bind and template installed for its target, a stray file
    and another target's directory holding this template (which --target refuses)."""
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    shutil.copy2(tarvin.build.bind, prefix / "bin" / "tarvin-bind")
    target = tarvin.build.target
    (prefix / "lib" / "tarvin" / target).mkdir(parents=True)
    shutil.copy2(tarvin.build.launcher, prefix / "lib" / "tarvin" / target / "tarvin")
    other = "linux-x64" if target != "linux-x64" else "linux-arm64"
    (prefix / "lib" / "tarvin" / other).mkdir()
    shutil.copy2(tarvin.build.launcher, prefix / "lib" / "tarvin" / other / "tarvin")
    (prefix / "lib" / "tarvin" / "README").write_bytes(b"not a target\n")
    return prefix, target


def test_targets_lists_what_target_accepts(installed):
    prefix, target = installed
    bind = prefix / "bin" / "tarvin-bind"
    template = prefix / "lib" / "tarvin" / target / "tarvin"

    text = subprocess.run([bind, "targets"], capture_output=True)
    as_json = subprocess.run([bind, "targets", "--json"], capture_output=True)

    assert (text.returncode, text.stderr) == (0, b"")
    assert text.stdout == f"{target}: {os.path.realpath(template)}\n".encode()
    assert (as_json.returncode, as_json.stderr) == (0, b"")
    assert json.loads(as_json.stdout) == {"directory": os.path.realpath(prefix / "lib" / "tarvin"),
                                          "targets": [{"target": target, "template": os.path.realpath(template)}]}


# A name not installed is the same error, with the same status, whatever is wrong with it.
@pytest.mark.parametrize("name", ["{target}x", "{Target}", "{TARGET}", "../{target}", "linux-zz"])
def test_an_unknown_target_is_one_error_whatever_its_case(installed, tmp_path, name):
    prefix, target = installed
    name = name.format(target=target, Target=target.capitalize(), TARGET=target.upper())
    bind = prefix / "bin" / "tarvin-bind"

    done = subprocess.run([bind, "--target", name, tmp_path / "out", "--app", "app.dll"], capture_output=True)

    assert done.returncode == 1
    line = done.stderr.decode()
    assert line.startswith(f"tarvin-bind: --target: no template for ") and line.count("\n") == 1
    assert f"(installed targets: {target}" in line
    assert not (tmp_path / "out").exists()


def test_with_no_template_installed_targets_and_target_say_where_and_how(tarvin, tmp_path):
    prefix = tmp_path / "prefix"
    (prefix / "bin").mkdir(parents=True)
    shutil.copy2(tarvin.build.bind, prefix / "bin" / "tarvin-bind")
    bind = prefix / "bin" / "tarvin-bind"
    directory = os.path.realpath(prefix / "lib" / "tarvin")
    hint = f"'cmake --install build/<preset> --prefix {os.path.realpath(prefix)}' installs a template tree's template beside this tool"

    listing = subprocess.run([bind, "targets"], capture_output=True, text=True)
    as_json = subprocess.run([bind, "targets", "--json"], capture_output=True, text=True)
    named = subprocess.run([bind, "--target", "linux-arm64", tmp_path / "out", "--app", "a"], capture_output=True, text=True)

    assert (listing.returncode, listing.stdout) == (1, "")
    assert listing.stderr == f"tarvin-bind: targets: no template is installed beside tarvin-bind, in {directory} ({hint})\n"
    assert as_json.returncode == 1 and json.loads(as_json.stdout) == {"directory": directory, "targets": []}
    assert named.returncode == 1
    assert named.stderr == (f"tarvin-bind: --target: no template for linux-arm64 at {directory}/linux-arm64/tarvin "
                            f"(installed targets: none; {hint}, or give a template's path in place of --target)\n")
    assert not (tmp_path / "out").exists()


def test_a_target_is_found_by_its_exact_name(installed, tmp_path):
    prefix, target = installed
    bind = prefix / "bin" / "tarvin-bind"
    done = subprocess.run([bind, "--target", target, tmp_path / "out", "--app", "app.dll"], capture_output=True)
    assert done.returncode == 0, done.stderr
