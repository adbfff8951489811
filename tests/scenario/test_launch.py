"""The launch sequence end to end: which resolver entry point a bound copy calls, with what, what
comes back as the exit status, and how each failure before the hand-over is reported."""

import os

import pytest

from conftest import (
    RID_SUFFIX,
    APP_NOT_FOUND,
    EXE_NOT_BOUND,
    NEWER_RUNTIME_NEEDED,
    OWN_PATH_UNRESOLVED,
    PLACEHOLDER,
    PROGRAM_NAME,
    RESOLVER_ENTRY_MISSING,
    as_bytes,
    read_lines,
    upgrade_notice_lines,
    write_slot,
)

RID = "test-rid" + RID_SUFFIX
STARTUPINFO = "merrow_main_startupinfo"
BUNDLE = "merrow_main_bundle_startupinfo"
PLAIN = "merrow_main"


def canon(path):
    """The canonical path as the launcher reports it, in bytes."""
    return os.fsencode(os.path.realpath(path))


def slash(directory):
    """A directory's canonical path with its trailing '/', as the launcher derives it."""
    return canon(directory) + b"/"


def only_entry_call(result):
    assert len(result.entry_calls) == 1, result.calls
    return result.entry_calls[0]


def trace_after_record(lines):
    """The trace lines after the tracing banner and the invocation record."""
    end = lines.index(b"}")
    assert lines[0].startswith(b"Tracing enabled @ ")
    assert lines[1].startswith(b"--- Invoked " + PROGRAM_NAME.encode())
    return lines[end + 1:]


# --- the three hand-overs ----------------------------------------------------------------------------


@pytest.mark.parametrize("variant", ["startupinfo", "startupinfo-only", "startupinfo-plain", "all"])
def test_startupinfo_entry_is_preferred_and_gets_command_line_and_paths(tarvin, app, variant):
    directory, exe = app
    tarvin.place_resolver(directory, variant)

    result = tarvin.run(exe, "first", "second arg")

    assert result.returncode == 0
    result.assert_stderr()
    assert result.stdout == b""
    assert result.calls == [{
        "entry": STARTUPINFO,
        "argc": 3,
        "argv": [as_bytes(exe), b"first", b"second arg"],
        "host": canon(exe),
        "root": slash(directory),
        "app": canon(directory / "app.dll"),
    }]


def test_startupinfo_entry_under_a_root_variable_gets_that_root(tarvin, app, tmp_path):
    directory, exe = app
    root = tarvin.runtime_root(tmp_path / "runtime", {"6.0.16": "startupinfo"})

    result = tarvin.run(exe, env={"VELMAR_ROOT": str(root)})

    assert result.returncode == 0
    result.assert_stderr()
    call = only_entry_call(result)
    assert call["entry"] == STARTUPINFO
    assert (call["host"], call["root"], call["app"]) == (canon(exe), canon(root), canon(directory / "app.dll"))


def test_startupinfo_hand_over_is_traced_with_self_contained_paths(tarvin, app, tmp_path):
    directory, exe = app
    resolver = tarvin.place_resolver(directory, "startupinfo")
    trace = tmp_path / "trace.txt"

    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3", "KESTRO_TRACEFILE": str(trace)})

    assert result.returncode == 0
    result.assert_stderr()
    # The root is the application directory exactly, and the library path has no doubled '/'.
    assert trace_after_record(read_lines(trace)) == [
        b"The managed DLL bound to this executable is: 'app.dll'",
        b"Resolved fxr [" + canon(resolver) + b"]...",
        b"Invoking fx resolver [" + canon(resolver) + b"] " + STARTUPINFO.encode(),
        b"Host path: [" + canon(exe) + b"]",
        b"Velmar path: [" + slash(directory) + b"]",
        b"App path: [" + canon(directory / "app.dll") + b"]",
    ]


@pytest.mark.parametrize("variant", ["bundle", "all"])
@pytest.mark.parametrize("app_file", [True, False], ids=["app-file", "no-app-file"])
def test_bundle_entry_gets_offset_and_needs_no_app_file(tarvin, tmp_path, variant, app_file):
    directory = tarvin.app_dir(files=["app.dll"] if app_file else [])
    bundle = tmp_path / "bundle.bin"
    bundle.write_bytes(b"bundle contents\n" * 64)
    exe = tarvin.bind(directory, "app.dll", bundle=bundle)
    tarvin.place_resolver(directory, variant)
    template_size = tarvin.build.launcher.stat().st_size

    result = tarvin.run(exe, "x")

    assert result.returncode == 0
    result.assert_stderr()
    # Without the existence check the application path is passed as built, not canonicalised.
    assert result.calls == [{
        "entry": BUNDLE,
        "argc": 2,
        "argv": [as_bytes(exe), b"x"],
        "host": canon(exe),
        "root": slash(directory),
        "app": slash(directory) + b"app.dll",
        "offset": template_size,
    }]


# A bundle must begin inside the copy's file (test_copy_integrity.py): the copy of the offset
# beyond 32 bits is made that long with a hole, which costs no disk, and cut back afterwards, so
# that no file of 4 GiB is left in the scratch folder for a tool that copies it.
@pytest.mark.parametrize("offset, shown", [
    (1, b"1"),
    (0x1000, b"1000"),
    (0x1_0000_0000, b"100000000"),
])
def test_bundle_offset_is_traced_in_full_hex_and_passed_whole(tarvin, tmp_path, offset, shown):
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll", bundle_offset=offset)
    size = exe.stat().st_size
    if size <= offset:
        os.truncate(exe, offset + 4096)
    resolver = tarvin.place_resolver(directory, "bundle")
    trace = tmp_path / "trace.txt"

    result = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACE_VERBOSITY": "3", "KESTRO_TRACEFILE": str(trace)})
    os.truncate(exe, size)

    assert result.returncode == 0
    result.assert_stderr()
    assert only_entry_call(result)["offset"] == offset
    assert trace_after_record(read_lines(trace)) == [
        b"The managed DLL bound to this executable is: 'app.dll'",
        b"Detected Single-File app bundle",
        b"Resolved fxr [" + canon(resolver) + b"]...",
        b"Invoking fx resolver [" + canon(resolver) + b"] " + BUNDLE.encode(),
        b"Host path: [" + canon(exe) + b"]",
        b"Velmar path: [" + slash(directory) + b"]",
        b"App path: [" + slash(directory) + b"app.dll]",
        b"Bundle Header Offset: [" + shown + b"]",
    ]


def test_plain_entry_is_the_fallback_and_gets_only_the_command_line(tarvin, app, tmp_path):
    directory, exe = app
    resolver = tarvin.place_resolver(directory, "plain")
    trace = tmp_path / "trace.txt"

    result = tarvin.run(exe, "a", env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace),
                                       "FAKE_RESOLVER_STATUS": "7"})

    assert result.returncode == 7
    result.assert_stderr()
    assert result.calls == [{"entry": PLAIN, "argc": 2, "argv": [as_bytes(exe), b"a"]}]
    assert b"Invoking fx resolver [" + canon(resolver) + b"] v1" in read_lines(trace)


# --- what comes back --------------------------------------------------------------------------------


def bound_for(tarvin, kind):
    """A copy whose resolver offers exactly the entry point of kind: startupinfo, plain or bundle."""
    directory = tarvin.app_dir()
    if kind == "bundle":
        exe = tarvin.bind(directory, "app.dll", bundle_offset=4096)
    else:
        exe = tarvin.bind(directory, "app.dll")
    tarvin.place_resolver(directory, {"startupinfo": "startupinfo-only", "plain": "plain", "bundle": "bundle"}[kind])
    return exe


@pytest.mark.parametrize("kind", ["startupinfo", "plain", "bundle"])
@pytest.mark.parametrize("status, seen", [("42", 42), ("-1", 255), ("0x1234", 0x34), ("0x80008083", 131)])
def test_entry_point_result_is_the_exit_status(tarvin, kind, status, seen):
    exe = bound_for(tarvin, kind)

    result = tarvin.run(exe, env={"FAKE_RESOLVER_STATUS": status})

    assert result.returncode == seen
    result.assert_stderr()
    assert len(result.entry_calls) == 1


@pytest.mark.parametrize("variant", ["startupinfo", "startupinfo-only"])
def test_newer_runtime_needed_from_startupinfo_without_writer_prints_nothing(tarvin, app, variant):
    directory, exe = app
    tarvin.place_resolver(directory, variant)

    result = tarvin.run(exe, env={"FAKE_RESOLVER_STATUS": "0x80008096", "VELMAR_RUNTIME_ID": RID})

    assert result.returncode == NEWER_RUNTIME_NEEDED
    result.assert_stderr()
    assert [call["entry"] for call in result.calls] == [STARTUPINFO]


@pytest.mark.parametrize("variant", ["startupinfo", "bundle", "all"])
def test_error_writer_setter_is_not_called_without_a_writer(tarvin, tmp_path, variant):
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll", bundle_offset=8 if variant == "bundle" else None)
    tarvin.place_resolver(directory, variant)

    result = tarvin.run(exe)

    assert result.returncode == 0
    assert result.setter_calls == []
    assert len(result.entry_calls) == 1


# --- arguments ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["startupinfo", "plain", "bundle"])
def test_arguments_reach_the_resolver_unchanged(tarvin, kind):
    exe = bound_for(tarvin, kind)
    arguments = [b"", b"--help", b"two  spaces", b"line\nbreak", b"\xff\xfe not utf-8", b"tab\there", b"'\"$HOME`",
                 b"z" * 100_000]

    result = tarvin.run(exe, *arguments)

    assert result.returncode == 0
    result.assert_stderr()
    assert only_entry_call(result)["argv"] == [as_bytes(exe), *arguments]


def test_ten_thousand_arguments_reach_the_resolver(tarvin, app):
    directory, exe = app
    tarvin.place_resolver(directory, "startupinfo")
    arguments = [b"arg%d" % i for i in range(10_000)]

    result = tarvin.run(exe, *arguments)

    assert result.returncode == 0
    call = only_entry_call(result)
    assert call["argc"] == 10_001
    assert call["argv"][1:] == arguments


def test_argv0_is_passed_as_typed_while_host_path_is_canonical(tarvin, app):
    directory, exe = app
    tarvin.place_resolver(directory, "startupinfo")

    result = tarvin.run(exe, "x", program="./app", cwd=directory)

    assert result.returncode == 0
    call = only_entry_call(result)
    assert call["argv"] == [b"./app", b"x"]
    assert call["host"] == canon(exe)


# --- where the application and the resolver are looked for -----------------------------------------


def test_started_through_a_symlink_the_real_file_locates_the_application(tarvin, tmp_path):
    directory = tarvin.app_dir("real")
    exe = tarvin.bind(directory, "app.dll")
    tarvin.place_resolver(directory, "startupinfo")
    links = tmp_path / "links"
    links.mkdir()
    (links / "app").symlink_to(exe)

    result = tarvin.run(exe, program=links / "app")

    assert result.returncode == 0
    result.assert_stderr()
    call = only_entry_call(result)
    assert call["argv"] == [as_bytes(links / "app")]
    assert (call["host"], call["root"], call["app"]) == (canon(exe), slash(directory), canon(directory / "app.dll"))


def test_symlinked_application_file_passes_its_target_and_directory(tarvin, tmp_path):
    directory = tarvin.app_dir(files=[])
    exe = tarvin.bind(directory, "app.dll")
    store = tarvin.app_dir("store", files=["real.dll"])
    (directory / "app.dll").symlink_to(store / "real.dll")
    # The resolver is looked for beside the target, not beside the link.
    tarvin.place_resolver(store, "startupinfo")

    result = tarvin.run(exe)

    assert result.returncode == 0
    result.assert_stderr()
    call = only_entry_call(result)
    assert (call["app"], call["root"]) == (canon(store / "real.dll"), slash(store))


def test_bound_name_in_a_subdirectory_uses_that_directory(tarvin):
    directory = tarvin.app_dir(files=["sub/app.dll"])
    exe = tarvin.bind(directory, "sub/app.dll")
    tarvin.place_resolver(directory / "sub", "startupinfo")

    result = tarvin.run(exe)

    assert result.returncode == 0
    call = only_entry_call(result)
    assert (call["app"], call["root"]) == (canon(directory / "sub/app.dll"), slash(directory / "sub"))


def test_bound_name_beginning_with_slash_is_the_application_path(tarvin, tmp_path):
    elsewhere = tarvin.app_dir("elsewhere", files=["main.dll"])
    tarvin.place_resolver(elsewhere, "startupinfo")
    directory = tarvin.app_dir(files=[])
    exe = tarvin.bind(directory, str(elsewhere / "main.dll"))

    result = tarvin.run(exe)

    assert result.returncode == 0
    result.assert_stderr()
    call = only_entry_call(result)
    assert (call["app"], call["root"]) == (canon(elsewhere / "main.dll"), slash(elsewhere))


# --- refusals ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("variant", ["plain", "none"])
def test_fallback_refuses_a_bound_name_with_a_slash(tarvin, variant):
    directory = tarvin.app_dir(files=["sub/app.dll"])
    exe = tarvin.bind(directory, "sub/app.dll")
    resolver = tarvin.place_resolver(directory / "sub", variant)

    result = tarvin.run(exe)

    assert result.returncode == RESOLVER_ENTRY_MISSING
    result.assert_stderr(b"The required library " + canon(resolver) + b" does not support relative app dll paths.")
    assert result.calls == []


@pytest.mark.parametrize("variant", ["none", "bundle"])
def test_library_without_startupinfo_or_plain_entry_is_refused(tarvin, app, variant):
    directory, exe = app
    resolver = tarvin.place_resolver(directory, variant)

    result = tarvin.run(exe)

    assert result.returncode == RESOLVER_ENTRY_MISSING
    result.assert_stderr(b"The required library " + canon(resolver) + b" does not contain the expected entry point.")
    assert result.calls == []


@pytest.mark.parametrize("variant", ["startupinfo", "startupinfo-plain", "plain", "none"])
def test_bundle_without_bundle_entry_needs_a_newer_runtime(tarvin, variant):
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll", bundle_offset=4096)
    resolver = tarvin.place_resolver(directory, variant)

    result = tarvin.run(exe, env={"VELMAR_RUNTIME_ID": RID})

    assert result.returncode == NEWER_RUNTIME_NEEDED
    result.assert_stderr(b"The required library " + canon(resolver) + b" does not support single-file apps.",
                         *upgrade_notice_lines(RID))
    assert result.calls == []


def test_a_copy_run_after_its_file_was_removed_names_it_as_the_kernel_does(tarvin, tmp_path):
    if tarvin.build.emulator:
        # qemu-user answers for the kernel, and its answer for /proc/self/exe is an error then.
        pytest.skip("qemu-user cannot name a program whose file was removed")
    directory = tarvin.app_dir()
    exe = tarvin.bind(directory, "app.dll")
    tarvin.place_resolver(directory, "startupinfo")
    # The copy, still open, is run through its descriptor, as fexecve does.
    fd = os.open(exe, os.O_RDONLY)
    try:
        os.unlink(exe)
        result = tarvin.run(exe, program=f"/proc/self/fd/{fd}", pass_fds=(fd,))
    finally:
        os.close(fd)

    assert result.returncode == OWN_PATH_UNRESOLVED
    result.assert_stderr(b"Failed to resolve full path of the current executable [" + canon(exe) + b" (deleted)]")
    assert result.calls == []


@pytest.mark.parametrize("name", ["app.dll", "sub/app.dll", "missing dir/x.dll"])
def test_missing_application_is_one_line_and_no_search(tarvin, tmp_path, name):
    directory = tarvin.app_dir(files=[])
    exe = tarvin.bind(directory, name)
    # A resolver beside the copy would be found at once if the search ran.
    tarvin.place_resolver(directory, "all")
    expected = b"The application to execute does not exist: '" + slash(directory) + as_bytes(name) + b"'."
    trace = tmp_path / "trace.txt"

    plain = tarvin.run(exe)
    traced = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace)})

    assert plain.returncode == traced.returncode == APP_NOT_FOUND
    plain.assert_stderr(expected)
    traced.assert_stderr(expected)
    assert trace_after_record(read_lines(trace)) == [
        b"The managed DLL bound to this executable is: '" + as_bytes(name) + b"'",
        expected,
    ]
    assert plain.calls == traced.calls == []


def unbound_lines(slot_text):
    return [
        b"This executable is not bound to a managed DLL to execute. The binding value is: '" + slot_text + b"'",
        b"A fatal error was encountered. This executable was not bound to load a managed DLL.",
    ]


def test_unbound_template_prints_two_lines_and_never_searches(tarvin, tmp_path):
    directory = tarvin.app_dir()
    exe = tarvin.copy_template(directory / "app")
    tarvin.place_resolver(directory, "all")
    trace = tmp_path / "trace.txt"

    plain = tarvin.run(exe)
    traced = tarvin.run(exe, env={"KESTRO_TRACE": "1", "KESTRO_TRACEFILE": str(trace), "VELMAR_ROOT": str(tmp_path)})

    assert plain.returncode == traced.returncode == EXE_NOT_BOUND
    plain.assert_stderr(*unbound_lines(PLACEHOLDER))
    traced.assert_stderr(*unbound_lines(PLACEHOLDER))
    assert trace_after_record(read_lines(trace)) == unbound_lines(PLACEHOLDER)
    assert plain.calls == traced.calls == []


def changed_at(index):
    text = bytearray(PLACEHOLDER)
    text[index] = ord("g")  # not a hexadecimal digit, so surely different
    return bytes(text)


@pytest.mark.parametrize("slot_text", [PLACEHOLDER + b"x", PLACEHOLDER + b"y" * (1024 - 64)], ids=["65", "1024"])
def test_slot_text_beginning_with_the_placeholder_counts_as_unbound(tarvin, slot_text):
    directory = tarvin.app_dir()
    exe = tarvin.copy_template(directory / "app")
    write_slot(exe, slot_text)
    tarvin.place_resolver(directory, "all")

    result = tarvin.run(exe)

    assert result.returncode == EXE_NOT_BOUND
    result.assert_stderr(*unbound_lines(slot_text))
    assert result.calls == []


@pytest.mark.parametrize("slot_text", [changed_at(0), changed_at(31), changed_at(32), changed_at(63),
                                       PLACEHOLDER[:63], PLACEHOLDER[:32]],
                         ids=["char0", "char31", "char32", "char63", "63-chars", "first-half"])
def test_slot_text_differing_from_the_placeholder_counts_as_bound(tarvin, slot_text):
    directory = tarvin.app_dir(files=[])
    exe = tarvin.copy_template(directory / "app")
    write_slot(exe, slot_text)

    result = tarvin.run(exe)

    assert result.returncode == APP_NOT_FOUND
    result.assert_stderr(b"The application to execute does not exist: '" + slash(directory) + slot_text + b"'.")


def test_empty_slot_text_counts_as_bound(tarvin, tmp_path):
    # The name joins to the copy's own directory, which exists: it is taken as the application,
    # and the resolver is looked for in its parent.
    directory = tarvin.app_dir(files=[])
    exe = tarvin.copy_template(directory / "app")
    write_slot(exe, b"")
    tarvin.place_resolver(tmp_path, "startupinfo")

    result = tarvin.run(exe)

    assert result.returncode == 0
    result.assert_stderr()
    call = only_entry_call(result)
    assert (call["app"], call["root"]) == (canon(directory), slash(tmp_path))
