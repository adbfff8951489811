// The launcher's check of a resolver library's ELF header (resolver/library_header.h), for both ELF
// classes, against a reference reader written from the ELF layout byte by byte. The input is the
// file's size as the launcher would learn it (8 bytes, little-endian) and then the file's bytes.
// The launcher's own header is taken to be of the file's class, byte order and machine, so that
// the check goes past them; the top bit of the size's last byte gives it another machine instead.
// Fields are read in this host's order, as the launcher reads those of a file of its own order;
// the seeds of big-endian targets are then just other bytes.
//
// Besides the verdict: the table offset is never trusted (2^63 must read as "cannot be read", not
// as a pointer), and judge_library_file on the same bytes in a real file gives what the pure check
// gives for the fuzz target's own class and machine.
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "resolver/library_file.h"
#include "resolver/library_header.h"

extern "C" const unsigned char __ehdr_start[];

namespace {

using tarvin::library_verdict;

// Where the fields lie in each class.
struct layout {
  std::size_t header_size, phoff, phentsize, phnum, word;
  std::size_t entry_size, p_offset, p_filesz;
};
constexpr layout layout_32{52, 28, 42, 44, 4, 32, 4, 16};
constexpr layout layout_64{64, 32, 54, 56, 8, 56, 8, 32};

std::uint64_t load(const std::uint8_t* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

struct file_view {
  const std::uint8_t* bytes;
  std::size_t size;   // the bytes that exist
  std::size_t first;  // the bytes read first
};

bool read_from(void* context, std::size_t offset, unsigned char* table, std::size_t size) {
  const auto* file = static_cast<const file_view*>(context);
  if (offset > file->size || size > file->size - offset) return false;
  std::memcpy(table, file->bytes + offset, size);
  return true;
}

library_verdict reference(const file_view& file, std::uint64_t file_size, const std::uint8_t* own) {
  const std::uint8_t* b = file.bytes;
  if (file.first < EI_NIDENT || std::memcmp(b, ELFMAG, SELFMAG) != 0) return library_verdict::undecided;
  if (b[EI_CLASS] != own[EI_CLASS] || b[EI_DATA] != own[EI_DATA]) return library_verdict::other_architecture;
  const layout& l = b[EI_CLASS] == ELFCLASS64 ? layout_64 : layout_32;
  if (file.first < l.header_size) return library_verdict::undecided;
  if (load(b + 18, 2) != load(own + 18, 2)) return library_verdict::other_architecture;
  switch (load(b + 16, 2)) {
    case ET_DYN:
      break;
    case ET_EXEC:
      return library_verdict::program;
    default:
      return library_verdict::not_a_library;
  }
  if (load(b + l.phentsize, 2) != l.entry_size) return library_verdict::undecided;
  const std::uint64_t count = load(b + l.phnum, 2);
  const std::uint64_t table = count * l.entry_size;
  const std::uint64_t at = load(b + l.phoff, l.word);
  if (table > 64 * 1024) return library_verdict::undecided;
  if (count == 0) return library_verdict::loadable;
  if (at > file.size || table > file.size - at) return library_verdict::undecided;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = b + at + i * l.entry_size;
    const std::uint64_t type = load(entry, 4);
    if (type == PT_INTERP) return library_verdict::program;
    const std::uint64_t offset = load(entry + l.p_offset, l.word);
    const std::uint64_t length = load(entry + l.p_filesz, l.word);
    if (type == PT_LOAD && length != 0 && (offset > file_size || length > file_size - offset))
      return library_verdict::cut;
  }
  return library_verdict::loadable;
}

library_verdict judged(const file_view& file, std::uint64_t file_size, const std::uint8_t* own) {
  file_view context = file;
  if (file.first >= EI_NIDENT && file.bytes[EI_CLASS] == ELFCLASS64)
    return tarvin::judge_elf_header<Elf64_Ehdr, Elf64_Phdr>(file.bytes, file.first, file_size, own, read_from,
                                                            &context);
  return tarvin::judge_elf_header<Elf32_Ehdr, Elf32_Phdr>(file.bytes, file.first, file_size, own, read_from,
                                                          &context);
}

tarvin::fuzz::scratch_file& library_file() {
  static tarvin::fuzz::scratch_file file;
  return file;
}

std::string describe(const std::uint8_t* data, std::size_t size, std::uint64_t file_size) {
  return "file size " + std::to_string(file_size) + ", first bytes \"" +
         tarvin::fuzz::escaped(std::string(reinterpret_cast<const char*>(data), size < 96 ? size : 96)) +
         "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint64_t declared = load(data, 8);
  const file_view file{data + 8, size - 8, std::min(size - 8, tarvin::library_first_read)};
  // The launcher's own header: the file's ident and machine, or another machine.
  std::uint8_t own[64] = {};
  std::memcpy(own, file.bytes, std::min<std::size_t>(file.size, sizeof own));
  if ((declared >> 63) != 0) own[18] ^= 1;
  const std::uint64_t file_size = declared & ~(std::uint64_t{1} << 63);

  const library_verdict expected = reference(file, file_size, own);
  const library_verdict got = judged(file, file_size, own);
  FUZZ_CHECK(got == expected, "verdict " + std::to_string(static_cast<int>(got)) + ", expected " +
                                  std::to_string(static_cast<int>(expected)) + " for " +
                                  describe(file.bytes, file.size, file_size));

  // The same bytes as a real file, held against this program's own header: a file of its class
  // and machine is judged by the pure check with the file's real size.
  std::vector<std::uint8_t> bytes(file.bytes, file.bytes + file.size);
  if (bytes.size() >= 20) std::memcpy(bytes.data() + 18, __ehdr_start + 18, 2);
  library_file().rewrite(bytes.data(), bytes.size());
  const file_view real{bytes.data(), bytes.size(), std::min(bytes.size(), tarvin::library_first_read)};
  const library_verdict from_file = tarvin::judge_library_file(library_file().path());
  const library_verdict pure = reference(real, bytes.size(), __ehdr_start);
  FUZZ_CHECK(from_file == pure, "judge_library_file gave " + std::to_string(static_cast<int>(from_file)) +
                                    ", expected " + std::to_string(static_cast<int>(pure)) + " for " +
                                    describe(bytes.data(), bytes.size(), bytes.size()));
  return 0;
}
