/*
 * Reads the headers of an ELF executable from a buffer, whatever its class and byte order, and
 * finds where the file's own data ends. read_elf comes first: it checks the headers and fills an
 * elf_facts, which the other functions take along with the buffer to look up segments or to name
 * the target. Numbers are read through field, with offsets from the layout for the file's class,
 * and ranges are tested with range_fits before the data in them is used. The C library is told
 * from the path of the program interpreter.
 */
#include "tools/bind/elf_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarvin::bind {

namespace {

constexpr unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
constexpr std::size_t ident_class = 4;
constexpr std::size_t ident_data = 5;
constexpr unsigned char class_32 = 1;
constexpr unsigned char class_64 = 2;
constexpr unsigned char data_little_endian = 1;
constexpr unsigned char data_big_endian = 2;

constexpr std::uint16_t type_executable = 2;
constexpr std::uint16_t type_shared = 3;  // position-independent executables are of this type

constexpr std::uint32_t segment_load = 1;
constexpr std::uint32_t segment_interpreter = 3;
constexpr std::uint32_t segment_writable = 2;
constexpr std::uint32_t section_nobits = 8;  // .bss and the like occupy no bytes in the file

constexpr std::uint16_t machine_x86 = 3;
constexpr std::uint16_t machine_ppc64 = 21;
constexpr std::uint16_t machine_s390 = 22;
constexpr std::uint16_t machine_arm = 40;
constexpr std::uint16_t machine_x86_64 = 62;
constexpr std::uint16_t machine_aarch64 = 183;
constexpr std::uint16_t machine_riscv = 243;

constexpr std::uint32_t arm_float_hard = 0x400;
constexpr std::uint32_t arm_float_soft = 0x200;
constexpr std::uint32_t ppc64_abi = 0x3;  // 1 for the ELFv1 ABI, 2 for ELFv2
constexpr std::uint32_t riscv_float_abi = 0x6;
constexpr std::uint32_t riscv_float_double = 0x4;

// Field offsets that differ between the two classes.
struct layout {
  std::size_t header_size;
  std::size_t program_headers, section_headers, flags;
  // Here and in the next line these are offsets of the header fields that hold an entry's size and
  // the count; ph_entry_size and sh_entry_size below are real sizes.
  std::size_t program_header_size, program_header_count;
  std::size_t section_header_size, section_header_count;
  std::size_t word;  // size of an address or offset field
  // Program header entry.
  std::size_t ph_entry_size, ph_flags, ph_offset, ph_file_size;
  // Section header entry.
  std::size_t sh_entry_size, sh_type, sh_offset, sh_size;
};

// The values are positional, so their order must match the members of layout. The classes differ
// in more than width: the flags of a program header entry are at 24 in the 32-bit form and at 4 in
// the 64-bit one.
constexpr layout layout_32 = {52, 28, 32, 36, 42, 44, 46, 48, 4, 32, 24, 4, 16, 40, 4, 16, 20};
constexpr layout layout_64 = {64, 32, 40, 48, 54, 56, 58, 60, 8, 56, 4, 8, 32, 64, 4, 24, 32};

// A header field in the file's own byte order, whatever the host's. Callers have checked that the
// field lies inside the buffer.
std::uint64_t field(const unsigned char* data, std::size_t at, std::size_t width, bool big_endian) {
  std::uint64_t value = 0;
  // Takes the most significant byte first in either order. For the little-endian bytes 3e 00, the
  // first round reads 00 at at + 1 and the second 3e at at, giving 62, the x86-64 machine number.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | data[at + (big_endian ? i : width - 1 - i)];
  return value;
}

bool range_fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // Subtracts instead of adding, so huge values from a file cannot wrap into range. With size 1000
  // and offset 900, a length of 100 fits and 101 does not.
  return offset <= size && length <= size - offset;
}

// Facts that were never filled have no class and get the 32-bit layout; find_program_header turns
// them away before reading an entry.
const layout& layout_of(const elf_facts& facts) { return facts.bits == 64 ? layout_64 : layout_32; }

}  // namespace

const char* describe(elf_error error) {
  switch (error) {
    case elf_error::none:
      return "a valid ELF executable";
    case elf_error::not_elf:
      return "not an ELF file";
    case elf_error::truncated:
      return "truncated: its ELF headers describe data beyond the end of the file";
    case elf_error::unknown_class:
      return "unknown ELF class (neither 32-bit nor 64-bit)";
    case elf_error::unknown_byte_order:
      return "unknown ELF data encoding (neither little-endian nor big-endian)";
    case elf_error::not_executable:
      return "not an ELF executable (an object file or core dump?)";
    case elf_error::malformed:
      return "malformed ELF headers";
  }
  return "unknown ELF error";
}

// On an error facts may be partly filled, but image_end is set only on success. Checks run from
// the outside in, each making the next reads possible: identification bytes, header, tables, then
// the ranges the entries describe.
elf_error read_elf(const unsigned char* data, std::size_t size, elf_facts& facts) {
  facts = elf_facts{};
  if (size < sizeof elf_magic || std::memcmp(data, elf_magic, sizeof elf_magic) != 0)
    return elf_error::not_elf;
  // Four bytes are enough for the magic, but the class and encoding bytes follow it, so a file of
  // 4 or 5 bytes stops here.
  if (size <= ident_data) return elf_error::truncated;
  if (data[ident_class] != class_32 && data[ident_class] != class_64) return elf_error::unknown_class;
  if (data[ident_data] != data_little_endian && data[ident_data] != data_big_endian)
    return elf_error::unknown_byte_order;
  facts.bits = data[ident_class] == class_64 ? 64 : 32;
  facts.big_endian = data[ident_data] == data_big_endian;
  const bool big = facts.big_endian;
  const layout& l = layout_of(facts);
  // Every header field read below lies within header_size, so this one test covers them all.
  if (size < l.header_size) return elf_error::truncated;

  // Type and machine sit at 16 and 18 in both classes, ahead of the first address-sized field, and
  // so need no layout entry.
  facts.type = static_cast<std::uint16_t>(field(data, 16, 2, big));
  facts.machine = static_cast<std::uint16_t>(field(data, 18, 2, big));
  facts.flags = static_cast<std::uint32_t>(field(data, l.flags, 4, big));
  if (facts.type != type_executable && facts.type != type_shared) return elf_error::not_executable;

  facts.program_headers = field(data, l.program_headers, l.word, big);
  facts.program_header_size = static_cast<std::uint16_t>(field(data, l.program_header_size, 2, big));
  facts.program_header_count = static_cast<std::uint16_t>(field(data, l.program_header_count, 2, big));
  const std::uint64_t section_headers = field(data, l.section_headers, l.word, big);
  const std::uint64_t section_header_size = field(data, l.section_header_size, 2, big);
  // A count of 0 with a table offset would mean extended numbering (the count kept in section 0);
  // no launcher has that many sections, so such a file simply has no sections for this reader.
  const std::uint64_t section_header_count = field(data, l.section_header_count, 2, big);

  // Larger entries are accepted, because the loops step by the size the header gives. Smaller ones
  // would let the field reads run past an entry, and for the last one past the checked table.
  if (facts.program_header_count > 0 && facts.program_header_size < l.ph_entry_size)
    return elf_error::malformed;
  if (section_header_count > 0 && section_header_size < l.sh_entry_size) return elf_error::malformed;

  // Both tables are at most 65535 entries of at most 65535 bytes: the products cannot overflow.
  const std::uint64_t program_table = std::uint64_t{facts.program_header_size} * facts.program_header_count;
  const std::uint64_t section_table = section_header_size * section_header_count;
  // An empty table's offset is meaningless (stripped files leave stale ones): only a real table counts.
  if (program_table > 0 && !range_fits(facts.program_headers, program_table, size))
    return elf_error::truncated;
  if (section_table > 0 && !range_fits(section_headers, section_table, size)) return elf_error::truncated;

  // Tracks the furthest byte that the header, the tables, the segments or the sections reach. With
  // segments ending at 5000 and ten 64-byte section headers at 5200, the image ends at 5840, and
  // bytes appended after that are not counted.
  std::uint64_t end = l.header_size;
  if (program_table > 0) end = std::max(end, facts.program_headers + program_table);
  if (section_table > 0) end = std::max(end, section_headers + section_table);

  for (std::uint64_t i = 0; i < facts.program_header_count; ++i) {
    // The whole table was found to fit in the buffer, so the entry offset fits a size_t and its
    // fields can be read.
    const std::size_t entry = static_cast<std::size_t>(facts.program_headers + i * facts.program_header_size);
    const std::uint64_t offset = field(data, entry + l.ph_offset, l.word, big);
    const std::uint64_t length = field(data, entry + l.ph_file_size, l.word, big);
    if (!range_fits(offset, length, size)) return elf_error::truncated;
    end = std::max(end, offset + length);
  }
  for (std::uint64_t i = 0; i < section_header_count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(section_headers + i * section_header_size);
    // Such a section still has a size. A .bss of 1 MiB in a file of 100 KiB would otherwise make
    // the file look truncated.
    if (field(data, entry + l.sh_type, 4, big) == section_nobits) continue;
    const std::uint64_t offset = field(data, entry + l.sh_offset, l.word, big);
    const std::uint64_t length = field(data, entry + l.sh_size, l.word, big);
    if (!range_fits(offset, length, size)) return elf_error::truncated;
    end = std::max(end, offset + length);
  }
  // The sections count as well as the segments because symbol tables and debug data usually lie
  // outside any loaded segment.
  facts.image_end = end;
  return elf_error::none;
}

namespace {

// The file offset of the first program header entry of the given type for which accept(entry)
// holds, if the table fits in the buffer.
template <typename Accept>
std::optional<std::size_t> find_program_header(const unsigned char* data, std::size_t size,
                                               const elf_facts& facts, std::uint32_t type, Accept accept) {
  // The table is checked again because the buffer is passed separately from the facts and may be
  // shorter than the one they were read from.
  const std::uint64_t table = std::uint64_t{facts.program_header_size} * facts.program_header_count;
  if (facts.bits == 0 || table == 0 || !range_fits(facts.program_headers, table, size)) return std::nullopt;
  for (std::uint64_t i = 0; i < facts.program_header_count; ++i) {
    const std::size_t entry = static_cast<std::size_t>(facts.program_headers + i * facts.program_header_size);
    // The type is the first field of an entry in both classes, hence no offset from the layout.
    if (field(data, entry, 4, facts.big_endian) == type && accept(entry)) return entry;
  }
  return std::nullopt;
}

}  // namespace

// The range must lie whole within one writable segment; one that spans two neighbouring segments
// is refused. The file size is what counts, so the zero-filled memory a segment may have beyond
// its file bytes does not.
bool in_writable_segment(const unsigned char* data, std::size_t size, const elf_facts& facts,
                         std::uint64_t begin, std::uint64_t length) {
  const layout& l = layout_of(facts);
  const auto writable_and_holding_the_range = [&](std::size_t entry) {
    if ((field(data, entry + l.ph_flags, 4, facts.big_endian) & segment_writable) == 0) return false;
    const std::uint64_t offset = field(data, entry + l.ph_offset, l.word, facts.big_endian);
    const std::uint64_t file_size = field(data, entry + l.ph_file_size, l.word, facts.big_endian);
    // Again free of sums that could wrap. For a segment at 4096 with 1000 file bytes, a range
    // beginning at 5000 is 904 bytes in, so a length of 96 is accepted and 97 is not.
    return begin >= offset && begin - offset <= file_size && length <= file_size - (begin - offset);
  };
  return find_program_header(data, size, facts, segment_load, writable_and_holding_the_range).has_value();
}

// Meant for people to read: unlike target_name it has words for every machine, falling back on the
// bare number. ARM flags of 0x05000400 in a 32-bit little-endian file give "ELF32 ARM EABI5
// hard-float".
std::string describe_target(const elf_facts& facts) {
  std::string text = facts.bits == 64 ? "ELF64" : "ELF32";
  switch (facts.machine) {
    case machine_x86:
      text += " x86";
      break;
    case machine_x86_64:
      text += " x86-64";
      break;
    case machine_aarch64:
      text += " AArch64";
      break;
    case machine_riscv:
      text += " RISC-V";
      if ((facts.flags & riscv_float_abi) == riscv_float_double) text += " double-float";
      break;
    case machine_ppc64:
      text += " PowerPC64";
      // A value of 0 means that the file does not state its ABI version, and then nothing is
      // added.
      if ((facts.flags & ppc64_abi) != 0) text += " ELFv" + std::to_string(facts.flags & ppc64_abi);
      break;
    case machine_s390:
      text += " IBM Z";
      break;
    case machine_arm: {
      text += " ARM";
      // The EABI version is the top byte of the flags.
      const std::uint32_t eabi = facts.flags >> 24;
      if (eabi != 0) text += " EABI" + std::to_string(eabi);
      if (facts.flags & arm_float_hard)
        text += " hard-float";
      else if (facts.flags & arm_float_soft)
        text += " soft-float";
      break;
    }
    default:
      text += " machine " + std::to_string(facts.machine);
      break;
  }
  if (facts.big_endian) text += " big-endian";
  return text;
}

// Returns "" both when there is no interpreter segment, as in a static executable, and when its
// range does not fit in the buffer.
std::string interpreter(const unsigned char* data, std::size_t size, const elf_facts& facts) {
  const layout& l = layout_of(facts);
  const auto entry =
      find_program_header(data, size, facts, segment_interpreter, [](std::size_t) { return true; });
  if (!entry) return "";
  const std::uint64_t offset = field(data, *entry + l.ph_offset, l.word, facts.big_endian);
  const std::uint64_t length = field(data, *entry + l.ph_file_size, l.word, facts.big_endian);
  if (!range_fits(offset, length, size)) return "";
  const auto* begin = reinterpret_cast<const char*>(data + offset);
  // The path normally ends in a NUL, but a file need not hold to that, so the segment's length
  // bounds the search.
  return std::string(begin, strnlen(begin, static_cast<std::size_t>(length)));
}

namespace {

// Each C library family names its loader after itself, whatever the directory or the architecture.
bool is_musl_loader(const std::string& interpreter) {
  // The slash ties the match to the start of a path component, as in /lib/ld-musl-x86_64.so.1.
  return interpreter.find("/ld-musl-") != std::string::npos;
}
// glibc's is ld-linux*.so.N, but for the 64-bit POWER and IBM Z ones it kept from before:
// ld64.so.N.
bool is_glibc_loader(const std::string& interpreter) {
  return interpreter.find("/ld-linux") != std::string::npos ||
         interpreter.find("/ld64.so.") != std::string::npos;
}

}  // namespace

namespace {

// The architectures of the targets: machine, class, byte order and the e_flags bits that must be
// set in the mask (the ABI a template's C library is built for).
struct target_architecture {
  std::uint16_t machine;
  int bits;
  bool big_endian;
  // A file matches when its flags under the mask equal flags, so a mask of 0 accepts any flags.
  std::uint32_t flags_mask, flags;
  const char* name;
};
// Each machine has one row, so the order of rows does not matter. A file must match its row in
// full: soft-float ARM, big-endian PowerPC64 and 32-bit files for x86-64 have no target.
constexpr target_architecture target_architectures[] = {
    {machine_arm, 32, false, arm_float_hard, arm_float_hard, "arm"},
    {machine_aarch64, 64, false, 0, 0, "arm64"},
    {machine_x86_64, 64, false, 0, 0, "x64"},
    {machine_x86, 32, false, 0, 0, "x86"},
    {machine_ppc64, 64, false, ppc64_abi, 2, "ppc64le"},
    {machine_s390, 64, true, 0, 0, "s390x"},
    {machine_riscv, 64, false, riscv_float_abi, riscv_float_double, "riscv64"},
};

}  // namespace

// An AArch64 file with a musl loader becomes "linux-musl-arm64". Any other interpreter, or none,
// gives "linux-arm64", so the plain prefix does not prove glibc; describe_c_library tells those
// cases apart. An empty result means that no target fits.
std::string target_name(const elf_facts& facts, const std::string& interpreter) {
  for (const target_architecture& a : target_architectures) {
    if (a.machine != facts.machine || a.bits != facts.bits || a.big_endian != facts.big_endian ||
        (facts.flags & a.flags_mask) != a.flags)
      continue;
    return (is_musl_loader(interpreter) ? "linux-musl-" : "linux-") + std::string(a.name);
  }
  return "";
}

std::string describe_c_library(const std::string& interpreter) {
  if (interpreter.empty()) return "none (no program interpreter)";
  if (is_musl_loader(interpreter)) return "musl";
  if (is_glibc_loader(interpreter)) return "glibc";
  // An unrecognised loader is quoted by its path, so the output still shows what the file asks
  // for.
  return "unknown (program interpreter " + interpreter + ")";
}

}  // namespace tarvin::bind
