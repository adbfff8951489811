"""tarvin-bind end to end: binding real files, and refusing bad input without leaving anything behind.

Most cases use a small template compiled here with cc, which holds the slot object exactly as the
launcher does; the round trip also runs on the built launcher when it exists.
"""

import hashlib
import json
import os
import re
import shutil
import stat
import struct
import subprocess

import pytest

from conftest import SOURCE_DIR, missing_prerequisite, skip_for_environment

PLACEHOLDER = b"90f1e2f5024c887291379eb93198729e" + b"87ec8cd76df88e8714a33a9a9b173278"
SIGNATURE = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
SLOT_TO_SIGNATURE = 1040
SLOT_SIZE = 1025
# The publisher's record (copy/slot_layout.h): its signature, then format, flags, search policy,
# bundle length and SHA-256, image SHA-256 and the runtime directory.
RECORD_SIGNATURE = bytes.fromhex("dfdfad90a6a86b056f52f307b0e70fd63f48601d0188e3c556f736fe0c191e1d")
RECORD_SIZE = 376
RECORD_BODY = struct.Struct("<III4xQ32s32s256s")
RECORD_HAS_IMAGE = 4
COMMIT = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"
VERSION = "6.0.1623.17311"

TEMPLATE_SOURCE = r"""
#define HALF1 "90f1e2f5024c887291379eb93198729e"
#define HALF2 "87ec8cd76df88e8714a33a9a9b173278"
#define SIG 0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32, \
            0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae
#ifndef NAME
#define NAME HALF1 HALF2
#endif
#ifndef OFFSET
#define OFFSET 0
#endif
#ifdef NO_SIGNATURE
#undef SIG
#define SIG 0
#endif
struct marker {
  char binding[1025];
#ifdef GAP
  char gap[8];
#endif
  _Alignas(8) unsigned char bundle_offset[8];
  unsigned char bundle_signature[32];
};
__attribute__((used)) volatile struct marker slots = {.binding = NAME, .bundle_offset = {OFFSET}, .bundle_signature = {SIG}};
__attribute__((used)) const char what[] = "@(#)Version 6.0.1623.17311 @Commit: COMMIT_ID";
#ifdef EXTRA_PLACEHOLDER
__attribute__((used)) const char extra[] = HALF1 HALF2;
#endif
#ifdef EXTRA_SIGNATURE
__attribute__((used)) const unsigned char extra_signature[32] = {SIG};
#endif
int main(void) { return slots.binding[0] == 0; }
""".replace("COMMIT_ID", COMMIT)

# Replaces read(), write() and copy_file_range() for the tool to make faults deterministic that
# otherwise need a race: a bundle that shrinks while it is copied, a write whose bytes do not arrive
# as given (the SHIM_CORRUPT-th large write to the temporary copy gets its byte 50 flipped), and a
# kernel that does not copy between files (SHIM_NO_COPY_RANGE), so that the tool reads and writes.
SHIM_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int names(int fd, const char* needle) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = 0;
  return strstr(target, needle) != NULL;
}

static void shrink_once(int fd) {
  static int done;
  const char* path = getenv("SHIM_SHRINK");
  if (path && !done && names(fd, path)) {
    done = 1;
    if (truncate(path, atol(getenv("SHIM_SHRINK_TO"))) != 0) abort();
  }
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  shrink_once(fd);
  return real(fd, buf, count);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count, unsigned flags) {
  static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
  if (!real) real = (ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned))dlsym(RTLD_NEXT, "copy_file_range");
  if (getenv("SHIM_NO_COPY_RANGE")) {
    errno = ENOSYS;
    return -1;
  }
  shrink_once(in);
  return real(in, in_at, out, out_at, count, flags);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  static int seen;
  if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* which = getenv("SHIM_CORRUPT");
  if (which && count > 100 && names(fd, "/.tarvin-bind.") && ++seen == atoi(which)) {
    unsigned char* copy = malloc(count);
    memcpy(copy, buf, count);
    copy[50] ^= 0xff;
    ssize_t n = real(fd, copy, count);
    free(copy);
    return n;
  }
  return real(fd, buf, count);
}
"""


# --- the tool and the templates ------------------------------------------------------------------


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("TARVIN_BIND", "")
    if not path:
        pytest.skip("TARVIN_BIND is unset (run through ctest)")
    if not os.access(path, os.X_OK):
        missing_prerequisite(f"the tarvin-bind {path} is not built")
    return path


def compile_c(source, out, *flags):
    cc = shutil.which("cc")
    if cc is None:
        missing_prerequisite("no C compiler to build the synthetic template with")
    src = str(out) + ".c"
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([cc, "-O0", "-w", *flags, "-o", str(out), src], check=True)
    return str(out)


@pytest.fixture(scope="session")
def synthetic(tmp_path_factory):
    """Builds a synthetic template, optionally with defines that damage it: synthetic("GAP")."""
    directory = tmp_path_factory.mktemp("templates")
    built = {}

    def build(*defines):
        if defines not in built:
            name = "template" + "".join("-" + d.split("=")[0].lower() for d in defines)
            built[defines] = compile_c(TEMPLATE_SOURCE, directory / name, *["-D" + d for d in defines])
        return built[defines]

    return build


@pytest.fixture(scope="session")
def shim(tmp_path_factory):
    return compile_c(SHIM_SOURCE, tmp_path_factory.mktemp("shim") / "shim.so", "-shared", "-fPIC", "-ldl")


def launcher_template():
    path = os.environ.get("TARVIN_LAUNCHER", "")
    if not path:
        pytest.skip("TARVIN_LAUNCHER is unset (run through ctest)")
    if not os.path.isfile(path):
        missing_prerequisite(f"the launcher template {path} is not built")
    return path


@pytest.fixture
def work(tmp_path, synthetic):
    """A directory holding a copy of the synthetic template, named t."""
    shutil.copy(synthetic(), tmp_path / "t")
    return tmp_path


def run(tool, *args, env=None):
    return subprocess.run([tool, *map(str, args)], capture_output=True, env=env)


def bind_ok(tool, *args):
    result = run(tool, *args)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    assert result.stderr == b""
    return result


SHOW_KEYS = ["bound", "app", "bundle offset", "file version", "host version", "commit", "target", "libc",
             "format", "slot position", "search", "runtime dir", "bundle length", "bundle sha256", "image sha256"]
SHOW_UNBOUND = 3


def show(tool, path):
    """show's fields, checked for their order and for the exit status that goes with "bound"."""
    result = run(tool, "show", path)
    fields = dict(line.split(": ", 1) for line in result.stdout.decode(errors="surrogateescape").splitlines())
    bound = fields.get("bound") == "yes"
    assert result.returncode == (0 if bound else SHOW_UNBOUND), result.stderr.decode(errors="replace")
    assert result.stderr == b""
    assert list(fields) == [key for key in SHOW_KEYS if bound or key != "app"]
    return fields


def slot_of(data):
    """The slot, found the way a reader of the file must: 1040 bytes before the one signature."""
    assert data.count(SIGNATURE) == 1
    return data.index(SIGNATURE) - SLOT_TO_SIGNATURE


def image_sha256(data, slot, record):
    """The image's SHA-256 as a copy records it: the slot object's changing part and the record's
    body read as zeros."""
    image = bytearray(data)
    image[slot:slot + SLOT_TO_SIGNATURE] = bytes(SLOT_TO_SIGNATURE)
    image[record + 32:record + RECORD_SIZE] = bytes(RECORD_SIZE - 32)
    return hashlib.sha256(bytes(image)).digest()


def assert_bound_copy(template, copy, name, offset):
    """copy equals template except for the slot (name, then NULs), the 64-bit LE offset and, in a
    template that has one, the publisher's record, which holds the image's SHA-256 alone."""
    slot = slot_of(template)
    assert template[slot:slot + len(PLACEHOLDER)] == PLACEHOLDER
    expected = bytearray(template)
    expected[slot:slot + SLOT_SIZE] = name + bytes(SLOT_SIZE - len(name))
    expected[slot + 1032:slot + 1040] = struct.pack("<Q", offset)
    if template.count(RECORD_SIGNATURE) == 1:
        record = template.index(RECORD_SIGNATURE)
        image = template[:offset or len(template)]
        expected[record + 32:record + RECORD_SIZE] = RECORD_BODY.pack(1, RECORD_HAS_IMAGE, 0, 0, bytes(32),
                                                                      image_sha256(image, slot, record), b"")
    assert copy[:len(template)] == bytes(expected)


def snapshot(directory):
    """Every entry below directory with its type, permission bits and content."""
    entries = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            digest = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, directory)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), digest)
    return entries


def assert_one_error_line(result, code, subject, reason=""):
    assert result.returncode == code, result.stderr
    assert result.stdout == b""
    lines = result.stderr.decode(errors="replace").splitlines()
    assert len(lines) == 1, lines
    assert lines[0].startswith("tarvin-bind: " + str(subject) + ": "), lines[0]
    assert reason in lines[0]


def expected_target(path, libc="glibc"):
    """The target name and the ELF format that show must report for a template of this host's kind,
    linked against libc (the build machine's glibc for the synthetic one)."""
    with open(path, "rb") as f:
        head = f.read(20)
    machine = struct.unpack_from("<H", head, 18)[0]
    found = {40: ("arm", "ELF32 ARM EABI5 hard-float"), 62: ("x64", "ELF64 x86-64"),
             183: ("arm64", "ELF64 AArch64")}.get(machine)
    return found and (("linux-musl-" if libc == "musl" else "linux-") + found[0], found[1])


# --- binding -------------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["synthetic", "launcher"])
@pytest.mark.parametrize("name", [b"app.dll", b"sub/dir/App.Main.dll", b"n" * 1024], ids=["plain", "subdir", "longest"])
def test_bind_and_show_round_trip(tool, synthetic, tmp_path, kind, name):
    template = synthetic() if kind == "synthetic" else launcher_template()
    out = tmp_path / "app"
    before = show(tool, template)
    assert before["bound"] == "no (unbound template)"
    assert before["bundle offset"] == "0"

    bind_ok(tool, template, out, "--app", name.decode())

    with open(template, "rb") as f:
        template_bytes = f.read()
    assert_bound_copy(template_bytes, out.read_bytes(), name, 0)
    assert out.stat().st_size == len(template_bytes)
    after = show(tool, out)
    assert after["bound"] == "yes"
    assert after["app"] == name.decode()
    assert after["bundle offset"] == "0"
    assert after["file version"] == VERSION
    assert after["host version"] == "6.0.16"
    assert after["slot position"] == before["slot position"] == str(slot_of(template_bytes))
    if kind == "synthetic":
        assert after["commit"] == COMMIT
    elif os.environ.get("TARVIN_COMMIT"):
        assert after["commit"] == os.environ["TARVIN_COMMIT"]
    assert re.fullmatch("[0-9a-f]{40}", after["commit"])
    libc = os.environ.get("TARVIN_LIBC", "glibc") if kind == "launcher" else "glibc"
    if expected_target(template, libc):
        assert (after["target"], after["format"]) == expected_target(template, libc)
    assert (after["target"], after["libc"], after["format"]) == (before["target"], before["libc"], before["format"])
    # Named after the program interpreter: the tree's own C library family.
    assert after["libc"] == libc
    if kind == "launcher" and os.environ.get("TARVIN_TARGET"):
        assert after["target"] == os.environ["TARVIN_TARGET"]
    assert sorted(os.listdir(tmp_path)) == ["app"]


def launcher_command(path):
    emulator = os.environ.get("TARVIN_EMULATOR")
    if emulator:
        if shutil.which(emulator) is None:
            missing_prerequisite(f"{emulator} is needed to run the {os.environ.get('TARVIN_TARGET')} launcher")
        return [emulator, "-L", os.environ["TARVIN_QEMU_LD_PREFIX"], str(path)]
    return [str(path)]


def test_the_launcher_reads_the_name_that_was_bound(tool, tmp_path):
    """The slot written is the one the launcher reads: unbound it refuses to run (149), bound to
    a name that does not exist it looks for exactly that file (154)."""
    template = tmp_path / "template"
    shutil.copy(launcher_template(), template)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    unbound = subprocess.run(launcher_command(template), capture_output=True, env=env)
    assert unbound.returncode == 149, unbound.stderr

    bind_ok(tool, template, tmp_path / "app", "--app", "missing-app.dll")
    bound = subprocess.run(launcher_command(tmp_path / "app"), capture_output=True, env=env)
    assert bound.returncode == 154, bound.stderr
    assert str(tmp_path / "missing-app.dll").encode() in bound.stderr


def test_app_file_content_is_the_name_byte_for_byte(tool, work):
    # The newline is part of the name: the content is taken whole, as documented.
    (work / "name").write_bytes(b"caf\xc3\xa9.dll\n")
    bind_ok(tool, work / "t", work / "out", "--app-file", work / "name")
    assert_bound_copy((work / "t").read_bytes(), (work / "out").read_bytes(), b"caf\xc3\xa9.dll\n", 0)
    assert show(tool, work / "out")["app"] == "caf\xe9.dll\\x0a"


def test_bundle_is_appended_and_its_offset_recorded(tool, work):
    # A bundle may hold anything, a launcher's placeholder and signature included.
    bundle = os.urandom(3 * 1024 * 1024 + 17) + PLACEHOLDER + SIGNATURE + b"\0" * 8
    (work / "bundle").write_bytes(bundle)
    bind_ok(tool, work / "t", work / "out", "--app", "app.dll", "--bundle", work / "bundle")

    template = (work / "t").read_bytes()
    copy = (work / "out").read_bytes()
    assert_bound_copy(template, copy, b"app.dll", len(template))
    assert copy[len(template):] == bundle
    fields = show(tool, work / "out")
    assert fields["app"] == "app.dll"
    assert fields["bundle offset"] == str(len(template))


@pytest.mark.parametrize("appended, offset_from_image_end", [(0, 0), (4096, 0), (4096, 1000), (4096, 4096)],
                         ids=["at the end of a bare template", "where the appended bytes begin", "inside them",
                              "at their end"])
def test_bundle_offset_is_recorded_as_given_where_a_bundle_can_begin(tool, work, appended, offset_from_image_end):
    image_size = (work / "t").stat().st_size
    # Bytes after the image (a bundle appended beforehand) are part of the copy, never of the image.
    with open(work / "t", "ab") as f:
        f.write(os.urandom(appended))
    offset = image_size + offset_from_image_end
    bind_ok(tool, work / "t", work / "out", "--app", "app.dll", "--bundle-offset", offset)
    template = (work / "t").read_bytes()
    copy = (work / "out").read_bytes()
    assert len(copy) == len(template)
    assert_bound_copy(template, copy, b"app.dll", offset)
    assert show(tool, work / "out")["bundle offset"] == str(offset)


@pytest.mark.parametrize("mode, umask, expected", [
    (0o750, 0o022, 0o750), (0o700, 0o022, 0o700), (0o644, 0o022, 0o644), (0o4755, 0o022, 0o755),
    (0o777, 0o022, 0o755), (0o777, 0o002, 0o775), (0o777, 0o077, 0o700), (0o755, 0o000, 0o755),
])
def test_permission_bits_follow_the_template_less_the_umask(tool, work, mode, umask, expected):
    os.chmod(work / "t", mode)
    result = subprocess.run([tool, work / "t", work / "out", "--app", "app.dll"], capture_output=True,
                            preexec_fn=lambda: os.umask(umask))
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE((work / "out").stat().st_mode) == expected


@pytest.mark.parametrize("link", ["relative", "absolute", "chain", "dangling"])
def test_output_that_is_a_symlink_is_written_through(tool, work, link):
    (work / "releases").mkdir()
    target = work / "releases" / "app-1.2"
    if link != "dangling":
        bind_ok(tool, work / "t", target, "--app", "old.dll")
    if link == "chain":
        (work / "releases" / "current").symlink_to("app-1.2")
        (work / "out").symlink_to("releases/current")
    else:
        (work / "out").symlink_to("releases/app-1.2" if link != "absolute" else target)
    before = os.readlink(work / "out")

    bind_ok(tool, work / "t", work / "out", "--app", "new.dll")

    # The link still leads where it did, to a copy bound afresh; nothing else was left behind.
    assert os.readlink(work / "out") == before
    assert (work / "out").is_symlink() and not target.is_symlink()
    assert show(tool, target)["app"] == "new.dll"
    assert sorted(os.listdir(work / "releases")) == (["app-1.2", "current"] if link == "chain" else ["app-1.2"])


def test_existing_output_is_replaced_and_a_running_copy_keeps_its_file(tool, work):
    bind_ok(tool, work / "t", work / "out", "--app", "old.dll")
    old = (work / "out").read_bytes()
    # An open descriptor stands for a copy that is running: its file must not change under it.
    with open(work / "out", "rb") as running:
        bind_ok(tool, work / "t", work / "out", "--app", "new.dll")
        assert running.read() == old
    assert show(tool, work / "out")["app"] == "new.dll"
    assert sorted(os.listdir(work)) == ["out", "t"]


@pytest.mark.parametrize("existing, options", [
    ("notes", ["--force"]),
    ("unbound copy", []),
], ids=["a file that is not a launcher copy, with --force", "an unbound copy of the template"])
def test_existing_output_that_may_go_is_replaced(tool, work, existing, options):
    if existing == "notes":
        write(work / "out", b"notes\n")
    else:
        shutil.copy(work / "t", work / "out")
    bind_ok(tool, work / "t", work / "out", "--app", "app.dll", *options)
    assert show(tool, work / "out")["app"] == "app.dll"
    assert sorted(os.listdir(work)) == ["out", "t"]


# --- show ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, text, json_app", [
    (b"app.dll", "app.dll", "app.dll"),
    (b"a\xff\n\x1b\\.dll", "a\\xff\\x0a\\x1b\\x5c.dll", "a\ufffd\n\x1b\\.dll"),
    (b"caf\xc3\xa9 \"x\".dll", 'caf\xe9 "x".dll', 'caf\xe9 "x".dll'),
    (b"no (unbound template)", "no (unbound template)", "no (unbound template)"),
], ids=["plain", "bytes a line cannot show", "UTF-8 and quotes", "named like an unbound template"])
def test_show_prints_the_name_escaped_and_as_json(tool, work, name, text, json_app):
    (work / "name").write_bytes(name)
    bind_ok(tool, work / "t", work / "out", "--app-file", work / "name")
    fields = show(tool, work / "out")
    assert (fields["bound"], fields["app"]) == ("yes", text)

    result = run(tool, "show", "--json", work / "out")
    assert result.returncode == 0 and result.stderr == b""
    assert result.stdout.endswith(b"}\n") and result.stdout.count(b"\n") == 1
    facts = json.loads(result.stdout)
    assert facts == {
        "bound": True, "app": json_app, "app_hex": name.hex(), "bundle_offset": 0, "file_version": VERSION,
        "host_version": "6.0.16", "commit": COMMIT, "target": expected_target(work / "t")[0], "libc": "glibc",
        "format": expected_target(work / "t")[1], "slot_position": slot_of((work / "t").read_bytes()),
        "search": ["app", "environment", "global"], "runtime_dir": None,
        "bundle_length": None, "bundle_sha256": None, "image_sha256": None}


def test_show_of_an_unbound_template_exits_3_and_names_no_application(tool, work):
    assert "app" not in show(tool, work / "t")
    result = run(tool, "show", "--json", work / "t")
    assert result.returncode == SHOW_UNBOUND
    facts = json.loads(result.stdout)
    assert (facts["bound"], facts["app"], facts["app_hex"]) == (False, None, None)


# --- the template of a target, installed beside the tool -----------------------------------------


def test_target_names_the_template_installed_beside_the_tools_real_path(tool, work, tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    (prefix / "bin").mkdir()
    (prefix / "lib/tarvin/linux-x64").mkdir(parents=True)
    shutil.copy2(tool, prefix / "bin/tarvin-bind")
    shutil.copy2(work / "t", prefix / "lib/tarvin/linux-x64/tarvin")
    # Through a link elsewhere, as a project's tools directory might hold it.
    (work / "tools").mkdir()
    (work / "tools/tarvin-bind").symlink_to(prefix / "bin/tarvin-bind")
    linked = work / "tools/tarvin-bind"

    bind_ok(linked, "--target", "linux-x64", work / "out", "--app", "app.dll")
    assert_bound_copy((work / "t").read_bytes(), (work / "out").read_bytes(), b"app.dll", 0)

    result = run(linked, "--target=linux-arm", work / "other", "--app", "app.dll")
    expected = prefix / "lib/tarvin/linux-arm/tarvin"
    assert_one_error_line(result, 1, "--target",
                          f"no template for linux-arm at {expected} (installed targets: linux-x64)")
    assert not (work / "other").exists()


@pytest.mark.skipif(os.environ.get("TARVIN_BIND_BIG") != "1", reason="writes 4 GiB; set TARVIN_BIND_BIG=1")
def test_bundle_beyond_4_gib(tool, work):
    size = 2**32 + 4096
    with open(work / "bundle", "wb") as f:
        f.truncate(size - 16)  # sparse: costs no disk space to make
        f.seek(size - 16)
        f.write(b"end of bundle!!!")
    bind_ok(tool, work / "t", work / "out", "--app", "app.dll", "--bundle", work / "bundle")
    template_size = (work / "t").stat().st_size
    assert (work / "out").stat().st_size == template_size + size
    with open(work / "out", "rb") as f:
        f.seek(-16, os.SEEK_END)
        assert f.read() == b"end of bundle!!!"
    assert show(tool, work / "out")["bundle offset"] == str(template_size)


# --- refusals ------------------------------------------------------------------------------------
# Each case sets up files in the work directory and returns the arguments, the expected exit
# status, the subject the message must name and a word of the reason. Nothing in the directory
# may change: no output, no temporary file, no damage to the template.


def write(path, data):
    path.write_bytes(data)
    return path


def template_variant(*defines):
    def setup(w, synthetic, tool):
        shutil.copy(synthetic(*defines), w / "v")
        return [w / "v", w / "out", "--app", "a.dll"], 1, w / "v"
    return setup


def cut_template(size):
    def setup(w, synthetic, tool):
        write(w / "v", (w / "t").read_bytes()[:size])
        return [w / "v", w / "out", "--app", "a.dll"], 1, w / "v"
    return setup


def already_bound(w, synthetic, tool):
    bind_ok(tool, w / "t", w / "bound", "--app", "app.dll")
    return [w / "bound", w / "out", "--app", "a.dll"], 1, w / "bound"


def fifo_bundle(w, synthetic, tool):
    os.mkfifo(w / "fifo")
    return [w / "t", w / "out", "--app", "a", "--bundle", w / "fifo"], 1, w / "fifo"


def fifo_output(w, synthetic, tool):
    os.mkfifo(w / "out")
    return [w / "t", w / "out", "--app", "a"], 1, w / "out"


def hard_link_output(*options):
    def setup(w, synthetic, tool):
        os.link(w / "t", w / "link")
        return [w / "t", w / "link", "--app", "a", *options], 2, w / "link"
    return setup


def hard_link_to_the_app(w, synthetic, tool):
    write(w / "app.dll", b"MZ")
    os.link(w / "app.dll", w / "out")
    return [w / "t", w / "out", "--app", "app.dll", "--force"], 2, w / "out"


def offset(past_the_image_end):
    def setup(w, synthetic, tool):
        value = (w / "t").stat().st_size + past_the_image_end
        return [w / "t", w / "out", "--app", "a", "--bundle-offset", str(value)], 2, "--bundle-offset"
    return setup


def simple(args, code, subject, files=None):
    def setup(w, synthetic, tool):
        for name, data in (files or {}).items():
            if data is None:
                (w / name).mkdir()
            else:
                write(w / name, data)
        # Spelled out as given, so that "W/" keeps its slash and "W/./t" its dot.
        resolve = lambda a: str(w) + a[1:] if isinstance(a, str) and a.startswith("W/") else a
        return [resolve(a) for a in args], code, resolve(subject)
    return setup


REFUSALS = {
    "template is not ELF": (simple(["W/text", "W/out", "--app", "a"], 1, "W/text", {"text": b"hello\n" * 100}),
                            "not an ELF file"),
    "template cut in half": (cut_template(4000), "truncated"),
    "template cut inside the ELF header": (cut_template(10), "truncated"),
    "template without placeholder": (template_variant('NAME=""'), "no binding placeholder"),
    "template with two placeholders": (template_variant("EXTRA_PLACEHOLDER"), "placeholder occurs more than once"),
    "template with two signatures": (template_variant("EXTRA_SIGNATURE"), "signature occurs more than once"),
    "template without signature": (template_variant("NO_SIGNATURE"), "no bundle signature"),
    "slot not before the signature": (template_variant("GAP"), "not at the slot"),
    "template that records an offset": (template_variant("OFFSET=1"), "already records a bundle offset"),
    "template already bound": (already_bound, "already bound to 'app.dll'; bind the unbound template instead"),
    "template missing": (simple(["W/none", "W/out", "--app", "a"], 1, "W/none"), "No such file"),
    "template is a directory": (simple(["W/", "W/out", "--app", "a"], 1, "W/"), "is a directory"),
    "empty name": (simple(["W/t", "W/out", "--app", ""], 2, "--app"), "empty"),
    "name of 1025 bytes": (simple(["W/t", "W/out", "--app", "n" * 1025], 2, "--app"), "longer"),
    "name holding the placeholder": (simple(["W/t", "W/out", "--app", PLACEHOLDER.decode()], 2, "--app"),
                                     "placeholder"),
    "name file holding a NUL": (simple(["W/t", "W/out", "--app-file", "W/name"], 1, "W/name",
                                       {"name": b"app\0.dll"}), "NUL"),
    "name file of 1025 bytes": (simple(["W/t", "W/out", "--app-file", "W/name"], 1, "W/name",
                                       {"name": b"n" * 1025}), "longer"),
    "name file empty": (simple(["W/t", "W/out", "--app-file", "W/name"], 1, "W/name", {"name": b""}), "empty"),
    "name file missing": (simple(["W/t", "W/out", "--app-file", "W/name"], 1, "W/name"), "No such file"),
    "offset 0": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", "0"], 2, "--bundle-offset"), "'0'"),
    "offset not a number": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", "12k"], 2, "--bundle-offset"),
                            "'12k'"),
    "offset negative": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", "-1"], 2, "--bundle-offset"),
                        "'-1'"),
    "offset beyond 64 bits": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", str(2**64)], 2,
                                     "--bundle-offset"), str(2**64)),
    "bundle and offset together": (simple(["W/t", "W/out", "--app", "a", "--bundle", "W/b", "--bundle-offset", "9"],
                                          2, "--bundle", {"b": b"x"}), "--bundle-offset"),
    "bundle missing": (simple(["W/t", "W/out", "--app", "a", "--bundle", "W/b"], 1, "W/b"), "No such file"),
    "bundle is a directory": (simple(["W/t", "W/out", "--app", "a", "--bundle", "W/"], 1, "W/"), "is a directory"),
    "bundle empty": (simple(["W/t", "W/out", "--app", "a", "--bundle", "W/b"], 1, "W/b", {"b": b""}), "empty"),
    "bundle is a FIFO": (fifo_bundle, "not a regular file"),
    "output is the template": (simple(["W/t", "W/t", "--app", "a"], 2, "W/t"), "TEMPLATE itself"),
    "output is the template, spelled otherwise": (simple(["W/t", "W/./t", "--app", "a"], 2, "W/./t"),
                                                  "TEMPLATE itself"),
    "output is a hard link to the template": (hard_link_output(), "TEMPLATE itself"),
    "output is a hard link to the template, with --force": (hard_link_output("--force"), "TEMPLATE itself"),
    "output is a file that is not a launcher copy": (simple(["W/t", "W/out", "--app", "a"], 1, "W/out",
                                                            {"out": b"notes\n"}),
                                                     "exists and is not a launcher copy (not an ELF file); "
                                                     "give --force to replace it"),
    "output is the application file, with --force": (simple(["W/t", "W/myapp.dll", "--app", "myapp.dll", "--force"],
                                                            2, "W/myapp.dll", {"myapp.dll": b"MZ"}),
                                                     "is the application file the copy is bound to"),
    "output is the application file, spelled otherwise": (simple(["W/t", "W/a.dll", "--app", "./a.dll"], 2,
                                                                 "W/a.dll"), "is the application file"),
    "output is a hard link to the application file, with --force": (hard_link_to_the_app, "is the application file"),
    "output is the bundle, with --force": (simple(["W/t", "W/b", "--app", "a", "--bundle", "W/b", "--force"], 2, "W/b",
                                                  {"b": b"bundle"}), "is the BUNDLE itself"),
    "absolute name": (simple(["W/t", "W/out", "--app", "/opt/app/a.dll"], 2, "--app"),
                      "is an absolute path; bind a name relative to the copy's directory"),
    "name file holding an absolute name": (simple(["W/t", "W/out", "--app-file", "W/name"], 1, "W/name",
                                                  {"name": b"/opt/app/a.dll"}), "absolute path"),
    "offset inside the executable image": (offset(-1), "lies inside the template's executable image"),
    "offset at the image's first byte": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", "1"], 2,
                                                "--bundle-offset"), "lies inside"),
    "offset past the end of the copy": (offset(1), "lies past the end of the copy"),
    "largest offset": (simple(["W/t", "W/out", "--app", "a", "--bundle-offset", str(2**64 - 1)], 2, "--bundle-offset"),
                       "lies past the end of the copy"),
    "target that is not installed": (simple(["--target", "linux-zz", "W/out", "--app", "a"], 1, "--target"),
                                     "no template for linux-zz at "),
    "target and template together": (simple(["--target", "linux-arm", "W/t", "W/out", "--app", "a"], 2, "--target"),
                                      "cannot be combined with a TEMPLATE"),
    "output directory missing": (simple(["W/t", "W/no/out", "--app", "a"], 1, "W/no/out"), "No such file"),
    "output is a directory": (simple(["W/t", "W/", "--app", "a"], 2, "W/"), "names a directory"),
    "output ends in a dot": (simple(["W/t", "W/.", "--app", "a"], 2, "W/."), "names a directory"),
    "output is an existing directory": (simple(["W/t", "W/sub", "--app", "a"], 1, "W/sub", {"sub": None}),
                                        "is a directory"),
    "output is a FIFO": (fifo_output, "not a regular file"),
    "no name given": (simple(["W/t", "W/out"], 2, "command line"), "--app"),
    "no output given": (simple(["W/t", "--app", "a"], 2, "command line"), "OUTPUT"),
    "unknown option": (simple(["W/t", "W/out", "--app", "a", "--frobnicate"], 2, "--frobnicate"), "unknown option"),
    "show of a non-launcher": (simple(["show", "W/text"], 1, "W/text", {"text": b"\x7fELF"}), "truncated"),
    "show of a file that is missing": (simple(["show", "W/none"], 1, "W/none"), "No such file"),
}


@pytest.mark.parametrize("case", list(REFUSALS))
def test_refusal(tool, work, synthetic, case):
    setup, reason = REFUSALS[case]
    args, code, subject = setup(work, synthetic, tool)
    before = snapshot(work)
    result = run(tool, *args)
    assert_one_error_line(result, code, subject, reason)
    assert snapshot(work) == before


@pytest.mark.parametrize("copied_by", ["kernel", "reads and writes"])
def test_a_bundle_that_shrinks_while_copied_is_caught(tool, work, tmp_path_factory, shim, copied_by):
    source = tmp_path_factory.mktemp("bundle")
    bundle = write(source / "bundle", os.urandom(3 * 1024 * 1024))
    env = dict(os.environ, LD_PRELOAD=shim, SHIM_SHRINK=str(bundle), SHIM_SHRINK_TO=str(1024 * 1024),
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    if copied_by != "kernel":
        env["SHIM_NO_COPY_RANGE"] = "1"
    before = snapshot(work)
    result = run(tool, work / "t", work / "out", "--app", "a", "--bundle", bundle, env=env)
    assert_one_error_line(result, 1, bundle, "shrank while being copied: it ended after 1048576 of its 3145728")
    assert snapshot(work) == before
    assert bundle.stat().st_size == 1024 * 1024  # the shim did its part


@pytest.mark.parametrize("corrupt_write, reason", [
    (1, "verification of the written copy failed: byte 50 is not what was meant to be written"),
    (2, "verification of the written copy failed: the appended bundle differs from BUNDLE at its byte 50"),
], ids=["in the image", "in the bundle"])
def test_a_copy_that_does_not_read_back_right_never_replaces_the_old_one(tool, work, shim, tmp_path_factory,
                                                                        corrupt_write, reason):
    bind_ok(tool, work / "t", work / "out", "--app", "old.dll")
    bundle = write(tmp_path_factory.mktemp("bundle") / "bundle", os.urandom(100000))
    # The shim corrupts what is written by hand; what the kernel copies is hashed as the copy holds it.
    env = dict(os.environ, LD_PRELOAD=shim, SHIM_CORRUPT=str(corrupt_write), SHIM_NO_COPY_RANGE="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    before = snapshot(work)
    result = run(tool, work / "t", work / "out", "--app", "new.dll", "--bundle", bundle, env=env)
    assert_one_error_line(result, 1, work / "out", reason.replace("BUNDLE", str(bundle)))
    assert snapshot(work) == before


# --- destinations that cannot take the copy: a private mount namespace with its own tmpfs -------------

NAMESPACE_SCRIPT = r"""
set -u
mount -t tmpfs -o size="$SIZE" tmpfs "$DIR" || exit 97
printf 'previous copy' > "$DIR/out"
if [ "$READ_ONLY" = 1 ]; then mount -o remount,ro "$DIR" || exit 97; fi
"$@" 2> "$ERR"
rc=$?
ls -A "$DIR" > "$LIST"
cat "$DIR/out" > "$OLD"
exit $rc
"""


def run_in_namespace(tmp_path, size, read_only, *command):
    if shutil.which("unshare") is None:
        skip_for_environment("unshare is not available")
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        skip_for_environment("cannot make a private mount namespace here: " + probe.stderr.decode(errors="replace").strip())
    mount_point = tmp_path / "mnt"
    mount_point.mkdir()
    env = dict(os.environ, DIR=str(mount_point), SIZE=size, READ_ONLY="1" if read_only else "0",
               ERR=str(tmp_path / "err"), LIST=str(tmp_path / "list"), OLD=str(tmp_path / "old"))
    result = subprocess.run(["unshare", "-m", "sh", "-c", NAMESPACE_SCRIPT, "sh", *map(str, command)],
                            capture_output=True, env=env)
    if result.returncode == 97:
        skip_for_environment("cannot mount a tmpfs in the namespace: " + result.stderr.decode(errors="replace").strip())
    listing = (tmp_path / "list").read_text().split()
    return result.returncode, (tmp_path / "err").read_bytes(), listing, (tmp_path / "old").read_bytes(), mount_point


@pytest.mark.parametrize("case, size, read_only, bundle_size, reason", [
    ("read-only file system", "1m", True, 0, "Read-only file system"),
    ("disk full while writing the template", "8k", False, 0, "No space left on device"),
    ("disk full while appending the bundle", "256k", False, 1024 * 1024, "No space left on device"),
])
def test_destination_that_cannot_take_the_copy(tool, synthetic, tmp_path, case, size, read_only, bundle_size,
                                               reason):
    template = synthetic()
    # The tiny file system must not be able to hold the template, or the bundle after it.
    assert os.path.getsize(template) > 8192
    # --force: the previous file there is not a launcher copy, and must survive all the same.
    args = ["--app", "app.dll", "--force"]
    if bundle_size:
        args += ["--bundle", write(tmp_path / "bundle", os.urandom(bundle_size))]
    rc, err, listing, old, mount_point = run_in_namespace(tmp_path, size, read_only, tool, template,
                                                           tmp_path / "mnt" / "out", *args)
    result = subprocess.CompletedProcess([], rc, b"", err)
    assert_one_error_line(result, 1, mount_point / "out", reason)
    assert listing == ["out"]
    assert old == b"previous copy"


def test_destination_under_proc(tool, work):
    result = run(tool, work / "t", "/proc/self/tarvin-out", "--app", "a")
    assert_one_error_line(result, 1, "/proc/self/tarvin-out", "cannot create")


# --- the command itself --------------------------------------------------------------------------


def test_help_and_version(tool):
    result = run(tool, "--help")
    assert result.returncode == 0 and result.stderr == b""
    assert b"tarvin-bind TEMPLATE OUTPUT" in result.stdout and b"show FILE" in result.stdout
    assert run(tool, "-h").stdout == result.stdout
    result = run(tool, "--version")
    assert result.returncode == 0 and result.stderr == b""
    assert re.fullmatch(rb"tarvin-bind \d+\.\d+\.\d+ \(commit [0-9a-f]{40}\)\n", result.stdout)


def test_help_and_the_man_page_name_the_same_options(tool):
    """Each option of --help's list has its entry in the man page's OPTIONS, and no entry is left
    that --help no longer names."""
    help_text = run(tool, "--help").stdout.decode()
    listed = set(re.findall(r"^  (-h, )?(--[a-z-]+)", help_text, re.M))
    in_help = {option for short, long in listed for option in (short.rstrip(", "), long) if option}
    page = (SOURCE_DIR / "docs" / "tarvin-bind.1").read_text()
    options = page[page.index(".SH OPTIONS"):page.index(".SH", page.index(".SH OPTIONS") + 1)]
    entries = re.findall(r"^\.TP\n\.B[IR]? (.*)$", options, re.M)
    in_page = {word.replace("\\-", "-") for entry in entries for word in re.findall(r"\\-[\\a-z-]+", entry)}
    assert in_help == in_page


def test_show_output_that_cannot_be_written_is_an_error(tool, synthetic):
    with open("/dev/full", "w") as full:
        result = subprocess.run([tool, "show", synthetic()], stdout=full, stderr=subprocess.PIPE)
    assert result.returncode == 1
    assert result.stderr.decode().startswith("tarvin-bind: standard output: ")
