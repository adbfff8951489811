"""The built launcher template, read as an ELF file: link settings, data slots and what it needs
of the system it runs on."""

import dataclasses
import os
import re
import subprocess

import pytest

TEMPLATE = os.environ.get("TARVIN_LAUNCHER", "")
TARGET = os.environ.get("TARVIN_TARGET", "")
TRIPLE = os.environ.get("TARVIN_TRIPLE", "")
TEMPLATE_TREE = os.environ.get("TARVIN_TREE") == "template"
COMMIT = os.environ.get("TARVIN_COMMIT", "")
EMULATOR = os.environ.get("TARVIN_EMULATOR", "")
QEMU_PREFIX = os.environ.get("TARVIN_QEMU_LD_PREFIX", "")
LIBC = os.environ.get("TARVIN_LIBC", "glibc")
SYSROOT = os.environ.get("TARVIN_SYSROOT", "")

pytestmark = pytest.mark.skipif(not TEMPLATE, reason="TARVIN_LAUNCHER is not set (run through ctest)")

PLACEHOLDER = b"90f1e2f5024c887291379eb93198729e" b"87ec8cd76df88e8714a33a9a9b173278"
SIGNATURE = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
SLOT_TO_SIGNATURE = 1040
WHAT_STRING = re.compile(rb"@\(#\)Version 6\.0\.1623\.17311 @Commit: ([0-9a-f]{40})\0")
TEST_MARKER = b"7cb4fe48-683b-47d1-83a0-2ec09ffa0547\0"


@dataclasses.dataclass(frozen=True)
class Expected:
    """What a target's executables are, as readelf -h and -l print it."""

    elf_class: str
    machine: str
    flags: str
    interpreter: str
    # The newest glibc symbol version the template may need (the oldest systems it serves); None
    # for a musl template, which references no symbol versions.
    newest_glibc: tuple
    # The largest page of the architecture's kernels, which the segments must suit.
    page: int = 0x1000
    data: str = "2's complement, little endian"
    # Where the writable data lies: "joined" behind the part read-only after relocation, in one
    # segment, or "split" ahead of it in a segment of its own (the layout column of the table).
    layout: str = "joined"

    @property
    def loader(self):
        return self.interpreter.rsplit("/", 1)[1]


# Written out here rather than taken from the build's target table, so a wrong row shows. The
# glibc floors are each architecture's first glibc, or the version of the stack protector (2.4)
# where that is older; x64's is held to 2.17.
ARM32 = "0x5000400, Version5 EABI, hard-float ABI"
X86_64 = "Advanced Micro Devices X86-64"
RISCV = "0x5, RVC, double-float ABI"
BIG = "2's complement, big endian"
TARGETS = {
    "linux-arm": Expected("ELF32", "ARM", ARM32, "/lib/ld-linux-armhf.so.3", (2, 4), 0x10000),
    "linux-arm64": Expected("ELF64", "AArch64", "0x0", "/lib/ld-linux-aarch64.so.1", (2, 17), 0x10000),
    "linux-x64": Expected("ELF64", X86_64, "0x0", "/lib64/ld-linux-x86-64.so.2", (2, 17)),
    "linux-x86": Expected("ELF32", "Intel 80386", "0x0", "/lib/ld-linux.so.2", (2, 4)),
    "linux-ppc64le": Expected("ELF64", "PowerPC64", "0x2, abiv2", "/lib64/ld64.so.2", (2, 17), 0x10000),
    "linux-s390x": Expected("ELF64", "IBM S/390", "0x0", "/lib/ld64.so.1", (2, 4), data=BIG),
    "linux-riscv64": Expected("ELF64", "RISC-V", RISCV, "/lib/ld-linux-riscv64-lp64d.so.1", (2, 27)),
    # Each C library family has its own loader, at a path of its own: a template finds only its own.
    "linux-musl-arm": Expected("ELF32", "ARM", ARM32, "/lib/ld-musl-armhf.so.1", None, 0x10000),
    "linux-musl-arm64": Expected("ELF64", "AArch64", "0x0", "/lib/ld-musl-aarch64.so.1", None, 0x10000),
    "linux-musl-x64": Expected("ELF64", X86_64, "0x0", "/lib/ld-musl-x86_64.so.1", None),
    "linux-musl-x86": Expected("ELF32", "Intel 80386", "0x0", "/lib/ld-musl-i386.so.1", None),
    "linux-musl-ppc64le": Expected("ELF64", "PowerPC64", "0x2, abiv2", "/lib/ld-musl-powerpc64le.so.1", None, 0x10000,
                                   layout="split"),
    "linux-musl-s390x": Expected("ELF64", "IBM S/390", "0x0", "/lib/ld-musl-s390x.so.1", None, data=BIG,
                                 layout="split"),
    "linux-musl-riscv64": Expected("ELF64", "RISC-V", RISCV, "/lib/ld-musl-riscv64.so.1", None),
}
EXPECTED = TARGETS.get(TARGET)


def readelf(*options, path=None):
    tool = f"{TRIPLE}-readelf" if TRIPLE else "readelf"
    text = subprocess.run([tool, "-W", *options, path or TEMPLATE], check=True, capture_output=True, text=True).stdout
    # On 64-bit POWER each symbol's line also names its local entry point, in a column of its own.
    return re.sub(r"\[<localentry>: \d+\]\s*", "", text)


@pytest.fixture(scope="module")
def image():
    with open(TEMPLATE, "rb") as f:
        return f.read()


def dynamic_entries():
    entries = {}
    for line in readelf("-d").splitlines():
        m = re.match(r"\s*0x[0-9a-f]+ \((\w+)\)\s+(.*)", line)
        if m:
            entries.setdefault(m.group(1), []).append(m.group(2))
    return entries


def program_headers():
    return [line.split() for line in readelf("-l").splitlines() if re.match(r"\s+[A-Z_]+\s+0x", line)]


def test_is_a_position_independent_executable():
    header = readelf("-h")
    assert re.search(r"Type:\s+DYN", header)
    assert "PIE" in dynamic_entries()["FLAGS_1"][0]


def test_targets_the_machine_and_abi_of_its_target_with_its_loader():
    assert EXPECTED, f"no expectations for the target {TARGET!r}"
    header = dict(re.findall(r"^\s*(Class|Data|Machine|Flags):\s+(.*?)\s*$", readelf("-h"), re.M))
    assert header == {"Class": EXPECTED.elf_class, "Data": EXPECTED.data, "Machine": EXPECTED.machine,
                      "Flags": EXPECTED.flags}
    assert re.findall(r"\[Requesting program interpreter: (.*)\]", readelf("-l")) == [EXPECTED.interpreter]


def test_binds_every_symbol_at_load_time_and_protects_relocations():
    entries = dynamic_entries()
    assert "BIND_NOW" in entries["FLAGS"][0]
    assert re.search(r"\bNOW\b", entries["FLAGS_1"][0])
    assert any(h[0] == "GNU_RELRO" for h in program_headers())


def test_ends_its_dynamic_section_with_an_empty_entry():
    # The loaders read the dynamic entries up to the first empty one, whatever the section's size.
    listing = readelf("-d")
    count = int(re.search(r"Dynamic section at offset 0x[0-9a-f]+ contains (\d+) entr", listing).group(1))
    tags = re.findall(r"^\s*0x[0-9a-f]+ \((\w+)\)", listing, re.M)
    assert len(tags) == count and tags[-1] == "NULL" and "NULL" not in tags[:-1], tags


def test_looks_for_its_libraries_in_velmardeps_through_runpath_only():
    entries = dynamic_entries()
    assert entries.get("RUNPATH") == ["Library runpath: [$ORIGIN/velmardeps]"]
    assert "RPATH" not in entries


def test_has_a_non_executable_stack():
    stack = [h for h in program_headers() if h[0] == "GNU_STACK"]
    assert len(stack) == 1
    assert "E" not in stack[0][6:-1], stack[0]


def load_segments():
    """(file offset, address, size in the file, alignment) of each PT_LOAD, in file order."""
    return [(int(h[1], 16), int(h[2], 16), int(h[4], 16), int(h[-1], 16)) for h in program_headers() if h[0] == "LOAD"]


# 64-bit ARM kernels run with 4, 16 or 64 KiB pages, and 32-bit programs run on them too; POWER
# kernels with 64 KiB pages (Debian's); x86, IBM Z and RISC-V have 4 KiB pages only.
PAGE = EXPECTED.page if EXPECTED else 0x1000
LARGE_PAGES = PAGE > 0x1000
SPLIT = EXPECTED is not None and EXPECTED.layout == "split"


def sections():
    """(name, address, size, flags, alignment) of each section that takes memory, TLS templates
    aside (their addresses are an image's, not the program's)."""
    found = []
    for line in readelf("-S").splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)\s+\d+\s+\d+\s+(\d+)$",
                     line)
        if m and "A" in m.group(4) and "T" not in m.group(4):
            found.append((m.group(1), int(m.group(2), 16), int(m.group(3), 16), m.group(4), int(m.group(5))))
    return found


def relro_range():
    relro = [h for h in program_headers() if h[0] == "GNU_RELRO"]
    assert len(relro) == 1, relro
    start = int(relro[0][2], 16)
    return start, start + int(relro[0][5], 16)


@pytest.mark.skipif(not TEMPLATE_TREE, reason="the host build is linked as the host's tools link")
def test_keeps_its_relocated_tables_on_read_only_pages_of_their_own():
    # Once the relocations are done the loaders make the part read-only that holds the relocated
    # tables, rounding its start and its end down to their page: that part must end on a page (in
    # the split layout on the largest page of the architecture), and no data that stays writable
    # may share its pages.
    start, end = relro_range()
    assert end % (PAGE if SPLIT else 0x1000) == 0, hex(end)
    first_page = start - start % 0x1000
    tables = {".dynamic", ".data.rel.ro", ".init_array", ".fini_array", ".got"}
    names = set()
    for name, address, size, flags, _ in sections():
        names.add(name)
        inside = start <= address and address + size <= end
        if name in tables:
            assert inside, (name, hex(address), hex(start), hex(end))
        if "W" in flags and not inside:
            assert address >= end or address + size <= first_page, (name, hex(address), hex(start), hex(end))
    assert {".dynamic", ".got"} <= names, names


def test_maps_on_kernels_with_the_largest_pages_of_its_architecture():
    # The kernel maps a segment only when its address and file offset agree modulo the page size.
    segments = load_segments()
    assert len(segments) >= 2
    for offset, address, _, alignment in segments:
        assert alignment >= PAGE and (address - offset) % PAGE == 0, (hex(offset), hex(address))


@pytest.mark.skipif(not TEMPLATE_TREE or not LARGE_PAGES or SPLIT,
                    reason="the joined templates for kernels with pages of 64 KiB are linked for them without padding")
def test_holds_no_padding_for_its_64_kib_alignment():
    # The writable data follows the code at the first file offset that ends the part read-only
    # after relocation on a 4 KiB page, as it would with 4 KiB alignment: only the addresses make
    # room for larger pages. Less than a page of padding, and no more than that end needs.
    (text_offset, _, text_size, _), (data_offset, data_address, _, _) = load_segments()[:2]
    relro = [h for h in program_headers() if h[0] == "GNU_RELRO"]
    assert len(relro) == 1 and int(relro[0][2], 16) == data_address, relro
    relro_size = int(relro[0][5], 16)
    assert (data_address + relro_size) % 0x1000 == 0, (hex(data_address), hex(relro_size))
    # The first such offset past the text (rounded up to 16 bytes, the data's alignment).
    text_end = -(-(text_offset + text_size) // 0x10) * 0x10
    assert data_offset == text_end + (-(text_end + relro_size)) % 0x1000, (hex(text_end), hex(data_offset))


@pytest.mark.skipif(not TEMPLATE_TREE or not SPLIT, reason="the split layout's file holds its segments back to back")
def test_holds_its_segments_back_to_back():
    # Code, writable data, relocated part: each segment begins at the first file offset after the
    # last that the alignment of its sections allows (16 bytes at least, as the script rounds it),
    # so the template grows with what it holds rather than in steps of a page.
    segments = load_segments()
    assert len(segments) == 3, segments
    for (offset, _, size, _), (next_offset, next_address, next_size, _) in zip(segments, segments[1:]):
        inside = [alignment for _, address, _, _, alignment in sections()
                  if next_address <= address < next_address + max(next_size, 1)]
        assert 0 <= next_offset - (offset + size) < max(16, *inside), (hex(offset + size), hex(next_offset))


TEMPLATE_ONLY = pytest.mark.skipif(
    not TEMPLATE_TREE, reason="the host build is a sanitizer debug build, which exports and repeats symbols")


# glibc's start files define _IO_stdin_used, and on i386, where glibc still carries the stdio of
# its first versions, libc looks it up in the program to tell which of the two it was built for.
STDIO_MARK = "_IO_stdin_used"


@TEMPLATE_ONLY
def test_exports_no_symbols():
    exported = []
    for line in readelf("--dyn-syms").splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] != "UND" and fields[4] in ("GLOBAL", "WEAK"):
            if not (fields[7] == STDIO_MARK and TARGET == "linux-x86"):
                exported.append(line)
    assert exported == []


@TEMPLATE_ONLY
def test_checks_its_stack_canaries_through_the_c_library():
    # -fstack-protector-strong: the failure path is the C library's, which is also how Debian's
    # checks see that a program has the protection.
    assert "__stack_chk_fail" in imported_symbols()


@pytest.mark.skipif(not TEMPLATE_TREE or LIBC != "glibc", reason="musl has no checked calls")
def test_formats_through_glibcs_checked_calls():
    # _FORTIFY_SOURCE=2: the formatter the trace uses is the checked one, bounded by the buffer it
    # is given (its version floor is held by the version test below).
    imports = imported_symbols()
    assert "__vsnprintf_chk" in imports and "vsnprintf" not in imports


BRANCH_PROTECTION_INSTRUCTIONS = re.compile(r"\b(endbr64|endbr32|bti|paciasp|autiasp|pacibsp|autibsp)\b")


@TEMPLATE_ONLY
def test_spends_nothing_on_branch_protection_that_cannot_be_switched_on():
    # The loader switches IBT/SHSTK or BTI on only for a program all of whose objects are marked,
    # and the start files of the C libraries the templates are built against are not: so the
    # templates are built without the marking instructions, and carry no marks.
    # (The C libraries' start files and libgcc bring a few marking instructions of their own.)
    assert not re.search(r"(x86|AArch64) feature:", readelf("-n"))
    tool = f"{TRIPLE}-objdump" if TRIPLE else "objdump"
    code = subprocess.run([tool, "-d", "-C", TEMPLATE], check=True, capture_output=True, text=True).stdout
    ours = [f for f in re.split(r"\n(?=[0-9a-f]+ <)", code) if f.split("\n", 1)[0].find("<tarvin::") != -1]
    assert ours, "no function of the tarvin namespace in the disassembly"
    assert [f.split("\n", 1)[0] for f in ours if BRANCH_PROTECTION_INSTRUCTIONS.search(f)] == []


def test_holds_the_placeholder_once_inside_the_slot_before_the_bundle_marker(image):
    assert image.count(PLACEHOLDER) == 1
    assert image.count(SIGNATURE) == 1
    signature = image.index(SIGNATURE)
    slot = signature - SLOT_TO_SIGNATURE
    assert image.index(PLACEHOLDER) == slot
    assert image[slot + 64:slot + 1025] == bytes(1025 - 64)
    assert image[signature - 8:signature] == bytes(8), "the template's bundle offset is 0"


def test_carries_the_what_string_with_the_configured_commit(image):
    assert set(WHAT_STRING.findall(image)) == {COMMIT.encode()}


@TEMPLATE_ONLY
def test_carries_the_what_string_once(image):
    assert len(WHAT_STRING.findall(image)) == 1


def test_ships_with_the_test_only_overrides_switched_off(image):
    assert image.count(TEST_MARKER) == 1


def test_invocation_record_names_the_commit_of_the_what_string(image, tmp_path):
    command = [TEMPLATE, "first"]
    if EMULATOR:
        command = [EMULATOR, "-L", QEMU_PREFIX, *command]
    result = subprocess.run(command, env={"KESTRO_TRACE": "1"}, capture_output=True, cwd=tmp_path, timeout=60)
    assert result.returncode == 149
    header = [line for line in result.stderr.splitlines() if line.startswith(b"--- Invoked ")]
    what_commit = WHAT_STRING.search(image).group(1)
    assert header == [b"--- Invoked tarvin [version: 6.0.16, commit hash: " + what_commit + b"] main = {"]


def needed_libraries():
    return {re.search(r"\[(.*)\]", v).group(1) for v in dynamic_entries().get("NEEDED", [])}


@pytest.mark.skipif(not TEMPLATE_TREE or LIBC != "glibc", reason="the glibc userland requirements apply to the glibc templates")
class TestRunsOnOldUserlands:
    def test_needs_only_the_c_library_the_loader_library_and_the_loader(self):
        needed = needed_libraries()
        assert needed <= {"libc.so.6", "libdl.so.2", EXPECTED.loader}
        assert "libc.so.6" in needed

    def test_needs_no_c_plus_plus_runtime_or_libgcc_versions(self):
        versions = set(re.findall(r"Name: (\S+)", readelf("-V")))
        assert not [v for v in versions if v.startswith(("GLIBCXX_", "CXXABI_", "GCC_"))]

    def test_needs_no_glibc_version_newer_than_its_targets_oldest_systems_have(self):
        # The oldest version each architecture's glibc has (2.4 on armhf, 2.17 on arm64), or the one
        # this x86-64 template is held to: a symbol of a later one (getauxval, of 2.16, say) would
        # shut out every system older than that version.
        versions = {(int(major), int(minor)) for major, minor in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", readelf("-V"))}
        assert versions, "the template needs versioned glibc symbols"
        assert max(versions) <= EXPECTED.newest_glibc, sorted(versions)

    def test_needs_nothing_that_an_older_glibc_keeps_in_a_library_it_does_not_load(self):
        # A glibc since 2.34 has libpthread's functions, among others, in libc itself, and a tree of
        # it links their old versions (scripts/sysroot-oldest.sh); an older glibc has them in
        # libpthread.so.0, which the template does not load. Only a weak reference, which may stay
        # unresolved, may name one.
        listing = os.path.join(SYSROOT, "tarvin-compat", "oldest", "merged")
        merged = set()
        if os.path.exists(listing):
            with open(listing) as names:
                merged = set(names.read().split())
        assert sorted(imported_symbols(weak=False) & merged) == []

    def test_leaves_the_c_library_no_constructor_of_its_own_to_run(self):
        # The start files of a glibc since 2.34 hand __libc_start_main no constructors, and an older
        # glibc then runs none of the program's. The one entry is gcc's own, which registers nothing
        # when there is no transactional memory library.
        sections = {fields[1]: int(fields[5], 16) for fields in
                    (line.split() for line in readelf("-S").splitlines() if re.match(r"\s*\[\s*\d+\]", line))
                    if len(fields) > 5 and fields[1].startswith(".")}
        pointer = 8 if EXPECTED.elf_class == "ELF64" else 4
        assert sections.get(".init_array", 0) <= pointer



def imported_symbols(weak=True):
    """The names the template leaves to the libraries it needs, weak ones included unless weak=False."""
    names = set()
    binds = ("GLOBAL", "WEAK") if weak else ("GLOBAL",)
    for line in readelf("--dyn-syms").splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] == "UND" and fields[4] in binds:
            names.add(fields[7].split("@")[0])
    return names


def musl_exports():
    """What the userland's musl exports: its loader is its libc.so."""
    names = set()
    for line in readelf("--dyn-syms", path=os.path.join(QEMU_PREFIX, EXPECTED.interpreter.lstrip("/"))).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] != "UND":
            names.add(fields[7].split("@")[0])
    return names


@pytest.mark.skipif(LIBC != "musl", reason="the musl userland requirements apply to the musl templates")
class TestRunsOnMuslSystems:
    def test_needs_only_musls_libc(self):
        assert needed_libraries() == {"libc.so"}

    def test_references_no_symbol_version(self):
        assert ".gnu.version_r" not in readelf("-S")
        assert "GLIBC_" not in readelf("--dyn-syms")

    def test_every_import_is_a_function_of_musl(self):
        # The glibc-built C++ runtime is not linked, so nothing may be left for it to supply
        # (operator new, __cxa_*, std::): each import is musl's. Nor gcc's crtbegin, whose weak
        # hooks every start would look up in vain.
        imports = imported_symbols()
        assert "dlopen" in imports and "vsnprintf" in imports
        assert sorted(imports - musl_exports()) == []

    def test_binds_the_loaders_error_text_at_its_first_call_and_looks_up_with_plain_dlsym(self):
        # Each import costs every start a lookup through musl's symbol table; the loader's error
        # text serves printed lines only (crt/musl_deferred.c). And dlsym is the loader's own, not
        # the wrapper of musl's 32-bit headers that first tries a 64-bit-time form of each name.
        imports = imported_symbols()
        assert not imports & {"dlerror", "__dlsym_time64"}
        assert "dlsym" in imports

    def test_links_only_musls_and_the_compilers_own_files(self):
        # The link map names every input file: our objects, musl's start files and libc.so, and
        # gcc's libgcc.a; nothing of glibc, libstdc++ or libsupc++, nor gcc's crtbegin/crtend.
        with open(TEMPLATE + ".map") as link_map:
            inputs = [line.split(None, 1)[1].strip() for line in link_map if line.startswith("LOAD ")]
        # (The link-time optimiser's objects, compiled from ours, are written to a temporary file.)
        outside = [path for path in inputs if path != "linker stubs" and os.path.isabs(path)
                   and not path.startswith(os.path.realpath(QEMU_PREFIX) + "/")
                   and os.path.basename(path) != "libgcc.a"
                   and not path.endswith(".ltrans.o")]
        assert outside == []
        assert not [path for path in inputs if re.search(r"lib(std|sup)c\+\+|libc\.so\.6|libc_nonshared|ld-linux", path)]


def versioned_imports(path):
    """{name: version} of the template's imports that carry a glibc version."""
    found = {}
    for line in readelf("--dyn-syms", path=path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND" and "@GLIBC_" in fields[7]:
            name, version = fields[7].split("@", 1)
            found[name] = version.split(" ")[0]
    return found


def needed_versions(path):
    return sorted(set(re.findall(r"Name: (GLIBC_\S+)", readelf("-V", path=path))))


@pytest.mark.skipif(TARGET != "linux-x64" or not TEMPLATE_TREE or os.environ.get("TARVIN_USERLAND") != "bookworm",
                    reason="builds the x64 template once more, against bookworm's glibc: once, in the x64 tree")
def test_a_newer_sysroot_leaves_the_symbol_versions_where_they_were(tmp_path):
    # Where the archive stops serving bullseye, a template is built against a later release: it must
    # still need only what it needed, and start on bullseye's glibc 2.31.
    source = os.environ["TARVIN_SOURCE_DIR"]
    sysroot = os.path.join(source, "build", "sysroot-glibc-amd64-bookworm")
    made = subprocess.run([os.path.join(source, "scripts", "make-old-sysroot.sh"), "--arch", "amd64", "--release",
                           "bookworm", sysroot], capture_output=True, text=True)
    assert made.returncode == 0, made.stdout + made.stderr
    with open(os.path.join(sysroot, ".tarvin-sysroot")) as stamp:
        assert re.search(r"^suites bookworm\b", stamp.read(), re.M)
    tree = tmp_path / "tree"
    configured = subprocess.run(["cmake", "-S", source, "-B", str(tree), "-DBUILD_TESTING=OFF",
                                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "toolchain-glibc.cmake"),
                                 "-DTARVIN_TARGET=linux-x64", "-DTARVIN_OLD_SYSROOT=" + sysroot,
                                 "-DTARVIN_SYSROOT_RELEASE=bookworm", "-DCMAKE_BUILD_TYPE=Release",
                                 "-DTARVIN_STATIC_RUNTIME=ON", "-DTARVIN_WERROR=ON", "-DTARVIN_COMMIT=" + COMMIT],
                                capture_output=True, text=True)
    assert configured.returncode == 0, configured.stdout + configured.stderr
    built = subprocess.run(["cmake", "--build", str(tree), "--target", "tarvin"], capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    newer = str(tree / "bin" / "tarvin")

    assert needed_versions(newer) == needed_versions(TEMPLATE)
    old, new = versioned_imports(TEMPLATE), versioned_imports(newer)
    assert {name: new[name] for name in new.keys() & old.keys()} == {name: old[name] for name in new.keys() & old.keys()}
    # The stat functions that became symbols of 2.33 are compiled in; nothing else is new.
    assert sorted(new.keys() - old.keys()) == []

    started = subprocess.run(["qemu-x86_64", "-L", SYSROOT, newer], env={"KESTRO_TRACE": "1"}, capture_output=True,
                             cwd=tmp_path, timeout=60)
    assert started.returncode == 149, started.stderr
    assert any(line.startswith(b"--- Invoked tarvin [version: ") for line in started.stderr.splitlines())
