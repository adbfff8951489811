"""Loading the resolver library and looking up its entry points, the message shown when no runtime
is found at all, and the download link in it: the runtime identifier from VELMAR_RUNTIME_ID or
from /etc/os-release."""

import os

import pytest

from conftest import (
    RID_SUFFIX,
    NEWER_RUNTIME_NEEDED,
    RESOLVER_ENTRY_MISSING,
    RESOLVER_LOAD_FAILED,
    RESOLVER_NOT_FOUND,
    load_failure_lines,
    missing_runtime_lines,
    read_lines,
    upgrade_notice_lines,
)

RID = "test-rid" + RID_SUFFIX
LIBC = os.environ.get("TARVIN_LIBC", "glibc")


def canon(path):
    return os.fsencode(os.path.realpath(path))


def probe_line(tarvin, resolver, symbol):
    """The info line of a lookup that found nothing, with the loader's message."""
    says = tarvin.symbol_lookup_says(canon(resolver), symbol)
    return b"Probed for and did not find library symbol %s, error: %s" % (symbol.encode(), says)


# --- loading ------------------------------------------------------------------------------------------


def place_refused(tarvin, tmp_path, layout, variant):
    """A copy and a resolver library file of a variant, beside it or below VELMAR_ROOT."""
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    env = {}
    if layout == "self-contained":
        resolver = tarvin.place_resolver(directory, variant)
    else:
        root = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": variant})
        resolver = root / "host/fxr/6.0.16/libmerrow.so"
        env["VELMAR_ROOT"] = str(root)
    return exe, resolver, env


# The launcher passes on the words of the userland's own loader (Tarvin.loader_says); on glibc
# they are also pinned here, so a probe that reports the wrong failure shows.
@pytest.mark.parametrize("content, glibc_says", [
    (None, b"file too short"),
    (b"this is not a shared library\n" * 8, b"invalid ELF header"),
], ids=["empty", "not-elf"])
@pytest.mark.parametrize("layout", ["self-contained", "root-variable"])
def test_library_the_loader_refuses_gives_four_lines(tarvin, tmp_path, content, glibc_says, layout):
    exe, resolver, env = place_refused(tarvin, tmp_path, layout, "rejected")
    if content is not None:
        resolver.write_bytes(content)
    loader_says = tarvin.loader_says(canon(resolver))
    if LIBC == "glibc":
        assert loader_says.endswith(glibc_says), loader_says

    result = tarvin.run(exe, env=env)

    assert result.returncode == RESOLVER_LOAD_FAILED
    result.assert_stderr(*load_failure_lines(canon(resolver), loader_says))
    assert result.calls == []


def other_machine(tarvin, resolver):
    """Turns a library of the launcher's own into one whose ELF machine field names another
    architecture of the same class (the field is 16 bits at byte 18)."""
    data = bytearray(resolver.read_bytes())
    data[18:20] = (183 if int.from_bytes(data[18:20], "little") != 183 else 62).to_bytes(2, "little")
    resolver.write_bytes(bytes(data))


def the_template(tarvin, resolver):
    """Puts a launcher template, a program, where the library belongs."""
    resolver.write_bytes(tarvin.build.launcher.read_bytes())


def byte_order(data):
    """The byte order of an ELF file's fields, from its header."""
    return "big" if data[5] == 2 else "little"


def elf_type(value):
    """A change that gives a library the ELF type value (the 16 bits at byte 16)."""
    def change(tarvin, resolver):
        data = bytearray(resolver.read_bytes())
        data[16:18] = value.to_bytes(2, byte_order(data))
        resolver.write_bytes(bytes(data))
    return change


class ElfHeaders:
    """The fields of an ELF file's header and program headers that the tests change or read."""

    def __init__(self, data):
        self.data = data
        self.order = byte_order(data)
        self.wide = data[4] == 2
        self.phoff_at = 32 if self.wide else 28
        self.phoff = self.field(self.phoff_at, 8 if self.wide else 4)
        self.phentsize = self.field(54 if self.wide else 42, 2)
        self.phnum = self.field(56 if self.wide else 44, 2)

    def field(self, at, width):
        return int.from_bytes(self.data[at:at + width], self.order)

    def load_offsets(self):
        """The file offsets of the loadable segments (PT_LOAD)."""
        entries = [self.phoff + i * self.phentsize for i in range(self.phnum)]
        return [self.field(at + (8 if self.wide else 4), 8 if self.wide else 4) for at in entries
                if self.field(at, 4) == 1]


def cut_last_segment(tarvin, resolver):
    """Cuts a library at the page where its last loadable segment begins: the headers stay whole,
    and that segment's bytes are gone, as in a download that stopped early."""
    data = resolver.read_bytes()
    headers = ElfHeaders(data)
    end = max(headers.load_offsets()) // 4096 * 4096
    assert headers.phoff + headers.phnum * headers.phentsize <= end < len(data)
    resolver.write_bytes(data[:end])


# Files that not every loader refuses by itself (musl's loads a library of another machine and
# calls into it, and takes a program for a library), or that some loader takes so far that the
# process dies (glibc's maps a segment past the end of a file that was cut, and dies of SIGBUS
# touching it): the launcher refuses them before the loader sees them, in its own words, the same
# on every template.
@pytest.mark.parametrize("variant, change, says", [
    ("foreign", None, b"not built for this architecture"),
    ("startupinfo", other_machine, b"not built for this architecture"),
    ("startupinfo", the_template, b"a program, not a shared library"),
    ("startupinfo", elf_type(1), b"not a shared library"),
    ("startupinfo", elf_type(4), b"not a shared library"),
    ("startupinfo", elf_type(0xfe00), b"not a shared library"),
    ("startupinfo", cut_last_segment, b"a loadable segment ends past the end of the file"),
], ids=["other-class", "other-machine", "a-program", "an-object-file", "a-core-file", "another-type", "cut"])
@pytest.mark.parametrize("layout", ["self-contained", "root-variable"])
def test_library_of_another_architecture_or_a_program_is_refused_before_loading(tarvin, tmp_path, variant, change,
                                                                                says, layout):
    exe, resolver, env = place_refused(tarvin, tmp_path, layout, variant)
    if change is not None:
        change(tarvin, resolver)

    result = tarvin.run(exe, env=env)

    assert result.returncode == RESOLVER_LOAD_FAILED
    result.assert_stderr(*load_failure_lines(canon(resolver), canon(resolver) + b": " + says))
    assert result.calls == []


@pytest.mark.parametrize("layout", ["self-contained", "root-variable"])
def test_a_program_header_offset_beyond_any_file_is_left_to_the_loader(tarvin, tmp_path, layout):
    # 2^63 on a 64-bit target, the largest offset on a 32-bit one: the launcher cannot read such a
    # table and says nothing of its own; the loader refuses the file.
    exe, resolver, env = place_refused(tarvin, tmp_path, layout, "startupinfo")
    data = bytearray(resolver.read_bytes())
    headers = ElfHeaders(data)
    width = 8 if headers.wide else 4
    data[headers.phoff_at:headers.phoff_at + width] = ((1 << 63) if headers.wide else 0xffff_ffff).to_bytes(
        width, headers.order)
    resolver.write_bytes(bytes(data))
    loader_says = tarvin.loader_says(canon(resolver))

    result = tarvin.run(exe, env=env)

    assert result.returncode == RESOLVER_LOAD_FAILED
    result.assert_stderr(*load_failure_lines(canon(resolver), loader_says))
    assert result.calls == []


# --- lookups ------------------------------------------------------------------------------------------


def traced_launch(tarvin, tmp_path, variant, verbosity, bundle=False):
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll", bundle_offset=64 if bundle else None)
    resolver = tarvin.place_resolver(directory, variant)
    trace = tmp_path / "trace.txt"
    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": verbosity,
                                  "KESTRO_TRACEFILE": str(trace), "VELMAR_RUNTIME_ID": RID})
    return result, read_lines(trace), directory, exe, resolver


def handover_lines(directory, exe, resolver, entry, app):
    return [
        b"Invoking fx resolver [" + canon(resolver) + b"] " + entry,
        b"Host path: [" + canon(exe) + b"]",
        b"Velmar path: [" + canon(directory) + b"/]",
        b"App path: [" + app + b"]",
    ]


def expected_lookup_trace(tarvin, case, directory, exe, resolver):
    """The trace after "Resolved fxr [...]..." for each case, and its exit status and errors."""
    app = canon(directory / "app.dll")
    if case == "no-setter":
        return 0, [], [*handover_lines(directory, exe, resolver, b"merrow_main_startupinfo", app),
                       probe_line(tarvin, resolver, "merrow_set_error_writer")]
    if case == "plain-only":
        return 0, [], [probe_line(tarvin, resolver, "merrow_main_startupinfo"),
                       b"Invoking fx resolver [" + canon(resolver) + b"] v1"]
    if case == "nothing":
        error = b"The required library " + canon(resolver) + b" does not contain the expected entry point."
        return RESOLVER_ENTRY_MISSING, [error], [probe_line(tarvin, resolver, "merrow_main_startupinfo"),
                                                 b"Invoking fx resolver [" + canon(resolver) + b"] v1",
                                                 probe_line(tarvin, resolver, "merrow_main"), error]
    assert case == "bundle-without-bundle-entry"
    errors = [b"The required library " + canon(resolver) + b" does not support single-file apps.",
              *upgrade_notice_lines(RID)]
    return NEWER_RUNTIME_NEEDED, errors, [probe_line(tarvin, resolver, "merrow_main_bundle_startupinfo"), *errors]


LOOKUP_CASES = {
    "no-setter": ("startupinfo-only", False),
    "plain-only": ("plain", False),
    "nothing": ("none", False),
    "bundle-without-bundle-entry": ("startupinfo", True),
}


@pytest.mark.parametrize("case", list(LOOKUP_CASES))
def test_missing_symbols_are_traced_at_verbosity_3(tarvin, tmp_path, case):
    variant, bundle = LOOKUP_CASES[case]
    result, trace, directory, exe, resolver = traced_launch(tarvin, tmp_path, variant, "3", bundle)
    status, errors, tail = expected_lookup_trace(tarvin, case, directory, exe, resolver)

    assert result.returncode == status
    result.assert_stderr(*errors)
    resolved = trace.index(b"Resolved fxr [" + canon(resolver) + b"]...")
    assert trace[resolved + 1:] == tail


@pytest.mark.parametrize("case", list(LOOKUP_CASES))
def test_missing_symbols_are_not_traced_at_verbosity_2(tarvin, tmp_path, case):
    variant, bundle = LOOKUP_CASES[case]
    result, trace, directory, exe, resolver = traced_launch(tarvin, tmp_path, variant, "2", bundle)
    status, errors, _ = expected_lookup_trace(tarvin, case, directory, exe, resolver)

    assert result.returncode == status
    result.assert_stderr(*errors)
    # Only the copies of the errors reach the file at this level.
    assert trace == errors


# --- no runtime anywhere ------------------------------------------------------------------------------


def missing_runtime(tarvin, tmp_path):
    """A copy without a resolver beside it, and a root variable naming a root without host/fxr, so
    that the outcome does not depend on what this machine has installed."""
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    root = tmp_path / "empty-root"
    root.mkdir()
    return exe, {"VELMAR_ROOT": str(root)}


def test_no_runtime_anywhere_prints_the_twelve_line_message(tarvin, tmp_path):
    exe, env = missing_runtime(tarvin, tmp_path)
    trace = tmp_path / "trace.txt"

    plain = tarvin.run(exe, env={**env, "VELMAR_RUNTIME_ID": RID})
    traced = tarvin.run(exe, env={**env, "VELMAR_RUNTIME_ID": RID, "KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    expected = missing_runtime_lines(canon(exe), RID)
    assert plain.returncode == traced.returncode == RESOLVER_NOT_FOUND
    plain.assert_stderr(*expected)
    traced.assert_stderr(*expected)
    # One message of twelve lines, copied whole into the trace file, last.
    assert read_lines(trace)[-12:] == expected
    assert read_lines(trace).count(expected[0]) == 1
    assert plain.calls == traced.calls == []


# --- the runtime identifier in the download link --------------------------------------------------------


def upgrade_needed(tarvin, tmp_path):
    """A single-file copy whose resolver lacks the bundle entry: it prints the upgrade notice."""
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll", bundle_offset=4096)
    resolver = tarvin.place_resolver(directory, "startupinfo")
    return exe, {}, lambda rid: [b"The required library " + canon(resolver) + b" does not support single-file apps.",
                                 *upgrade_notice_lines(rid)]


def no_runtime(tarvin, tmp_path):
    exe, env = missing_runtime(tarvin, tmp_path)
    return exe, env, lambda rid: missing_runtime_lines(canon(exe), rid)


MESSAGES = {"upgrade-notice": (upgrade_needed, NEWER_RUNTIME_NEEDED), "missing-runtime": (no_runtime, RESOLVER_NOT_FOUND)}


@pytest.mark.parametrize("message", list(MESSAGES))
@pytest.mark.parametrize("rid", ["ubuntu.20.04" + RID_SUFFIX, "my rid&x=1 & more", "UPPER/slash?q=%20"])
def test_runtime_id_variable_is_inserted_raw(tarvin, tmp_path, message, rid):
    make, status = MESSAGES[message]
    exe, env, expected = make(tarvin, tmp_path)

    result = tarvin.run(exe, env={**env, "VELMAR_RUNTIME_ID": rid})

    assert result.returncode == status
    result.assert_stderr(*expected(rid))


@pytest.mark.parametrize("release, rid", [
    (b'ID=ubuntu\nVERSION_ID="20.04"\n', "ubuntu.20.04" + RID_SUFFIX),
    (b'NAME="Red Hat"\nID="rhel"\nVERSION_ID="8.4"\n', "rhel.8" + RID_SUFFIX),
    (b"ID=alpine\nVERSION_ID=3.14.2\n", "alpine.3.14" + RID_SUFFIX),
    (b'NAME="Alpine Linux"\nID=alpine\nVERSION_ID=3.19.1\nPRETTY_NAME="Alpine Linux v3.19"\n'
     b'HOME_URL="https://alpinelinux.org/"\n', "alpine.3.19" + RID_SUFFIX),
    (b"ID=debian\n", "debian" + RID_SUFFIX),
    (b"VERSION_ID=11\n", ".11" + RID_SUFFIX),
    (b"", "linux" + RID_SUFFIX),
], ids=["ubuntu", "rhel", "alpine", "alpine-3.19", "id-only", "version-only", "empty"])
@pytest.mark.parametrize("message", list(MESSAGES))
def test_runtime_id_comes_from_os_release(tarvin, tmp_path, os_release, release, rid, message):
    make, status = MESSAGES[message]
    exe, env, expected = make(tarvin, tmp_path)

    # An empty variable counts as unset: the release file is read.
    result = tarvin.run(exe, env={**env, "VELMAR_RUNTIME_ID": ""}, wrapper=os_release(release))

    assert result.returncode == status
    result.assert_stderr(*expected(rid))


def test_runtime_id_variable_wins_over_os_release(tarvin, tmp_path, os_release):
    exe, env, expected = no_runtime(tarvin, tmp_path)

    result = tarvin.run(exe, env={**env, "VELMAR_RUNTIME_ID": "given"},
                        wrapper=os_release(b'ID=ubuntu\nVERSION_ID="20.04"\n'))

    assert result.returncode == RESOLVER_NOT_FOUND
    result.assert_stderr(*expected("given"))
