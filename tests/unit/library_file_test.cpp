/*
 * Builds small ELF images in memory, changes one or two properties of each and checks the verdict
 * that judge_library_header gives. An elf_file starts as a shared library of the launcher's kind;
 * a test edits its fields, bytes() lays them out as a file, and judge() hands the result over with
 * a limited first read, a claimed file size and a callback for the bytes beyond. The launcher's
 * own header comes from the same builder, so an unedited elf_file matches it. No real file is
 * opened, which lets a test claim a size or an offset that its bytes do not have.
 */
#include "resolver/library_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvin {
namespace {

using elf_header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using program_header = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
// The class follows the pointer size, as the header types above do, so own and other trade places
// between a 32-bit and a 64-bit build.
constexpr unsigned char own_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char other_class = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
constexpr Elf32_Half own_machine = 40;  // any number serves: the launcher holds files against its own
// The fakes are written in the host's own order, as the launcher's own header is.
constexpr unsigned char own_data = std::endian::native == std::endian::big ? ELFDATA2MSB : ELFDATA2LSB;
constexpr unsigned char other_data = own_data == ELFDATA2MSB ? ELFDATA2LSB : ELFDATA2MSB;

// Tests edit the public fields directly. Setting header.e_phoff or header.e_phnum has no effect,
// since bytes() derives both from table_at and programs.
struct elf_file {
  elf_header header{};
  std::vector<program_header> programs;
  // Must not be less than the header's size: bytes() copies the table after the header and would
  // overwrite it.
  std::size_t table_at = sizeof(elf_header);

  elf_file() {
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = own_class;
    header.e_ident[EI_DATA] = own_data;
    header.e_type = ET_DYN;
    header.e_machine = own_machine;
    header.e_phentsize = sizeof(program_header);
    // New entries are zeroed, so every p_offset starts at 0 and the last two entries claim no file
    // bytes.
    programs.resize(3);
    // One loadable segment of the file's first 4 KiB, which judge() says the file holds.
    programs[0].p_type = PT_LOAD;
    // Ends at 0 + 4096, exactly the length judge() claims for a short file, so a single byte more
    // makes the file count as cut.
    programs[0].p_filesz = 4096;
    programs[1].p_type = PT_DYNAMIC;
    programs[2].p_type = PT_GNU_STACK;
  }

  // The result holds the header, zeros up to table_at and the table, but no segment contents. A
  // 64-bit file with the default fields takes 64 + 3 * 56 = 232 bytes.
  std::vector<unsigned char> bytes() const {
    // Works on a copy, so the method stays const and can be called again after further edits.
    elf_header h = header;
    h.e_phoff = table_at;
    h.e_phnum = static_cast<Elf32_Half>(programs.size());
    std::vector<unsigned char> data(table_at + programs.size() * sizeof(program_header));
    std::memcpy(data.data(), &h, sizeof h);
    // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
    if (!programs.empty())
      std::memcpy(data.data() + table_at, programs.data(), programs.size() * sizeof(program_header));
    return data;
  }
};

std::vector<unsigned char> own_header() { return elf_file().bytes(); }

// The file's bytes beyond what the first read gave, for a program header table further in.
struct rest_of_file {
  // Holds the file from offset 0, not just its tail, so the offset given to read_rest indexes it
  // directly.
  std::vector<unsigned char> data;
  bool readable = true;
};

// The context must point to a rest_of_file, as judge() arranges. The read is all or nothing: on
// false the table is left untouched.
bool read_rest(void* context, std::size_t offset, unsigned char* table, std::size_t size) {
  const auto* rest = static_cast<rest_of_file*>(context);
  // The offset is checked first so that the subtraction cannot wrap. Testing offset + size instead
  // could wrap for a huge offset and let the copy run outside the data.
  if (!rest->readable || offset > rest->data.size() || size > rest->data.size() - offset) return false;
  std::memcpy(table, rest->data.data() + offset, size);
  return true;
}

// The file is said to be at least 4 KiB long, or file_size bytes.
library_verdict judge(const std::vector<unsigned char>& data, std::size_t first_read,
                      bool rest_readable = true, std::size_t file_size = 0) {
  rest_of_file rest{data, rest_readable};
  const std::vector<unsigned char> own = own_header();
  // The first read is capped at the bytes there are, as a short file would give. A file_size of 0
  // selects the default, so a claimed length of zero cannot be tested through this helper.
  return judge_library_header(data.data(), std::min(first_read, data.size()),
                              file_size != 0 ? file_size : std::max<std::size_t>(data.size(), 4096),
                              own.data(), read_rest, &rest);
}

TEST(JudgeLibraryHeader, HoldsTheFileAgainstTheLaunchersOwnHeader) {
  // The change edits a fresh elf_file in place, so no row sees the edits of another.
  struct row {
    const char* what;
    std::function<void(elf_file&)> change;
    library_verdict verdict;
  };
  const std::vector<row> rows = {
      {"a library of the launcher's kind", [](elf_file&) {}, library_verdict::loadable},
      {"no program headers", [](elf_file& f) { f.programs.clear(); }, library_verdict::loadable},
      {"another class", [](elf_file& f) { f.header.e_ident[EI_CLASS] = other_class; },
       library_verdict::other_architecture},
      {"the other byte order", [](elf_file& f) { f.header.e_ident[EI_DATA] = other_data; },
       library_verdict::other_architecture},
      // ppc64 and ppc64le share one machine number: a library of the launcher's machine in the
      // other byte order, whose fields read right in that order, is still another architecture.
      {"the launcher's machine in the other byte order",
       [](elf_file& f) {
         f.header.e_ident[EI_DATA] = other_data;
         // 40 is 0x0028, so the swapped number is 0x2800, or 10240. Type and machine are both
         // swapped because a file of the other byte order would store them that way.
         f.header.e_machine = static_cast<Elf32_Half>((own_machine >> 8) | (own_machine << 8));
         f.header.e_type = static_cast<Elf32_Half>(ET_DYN << 8);
       },
       library_verdict::other_architecture},
      {"another machine", [](elf_file& f) { f.header.e_machine = own_machine + 1; },
       library_verdict::other_architecture},
      {"a program that is not position-independent", [](elf_file& f) { f.header.e_type = ET_EXEC; },
       library_verdict::program},
      {"a relocatable object", [](elf_file& f) { f.header.e_type = ET_REL; }, library_verdict::not_a_library},
      {"a core file", [](elf_file& f) { f.header.e_type = ET_CORE; }, library_verdict::not_a_library},
      {"a type of no meaning here", [](elf_file& f) { f.header.e_type = ET_LOOS; },
       library_verdict::not_a_library},
      {"a position-independent program", [](elf_file& f) { f.programs[1].p_type = PT_INTERP; },
       library_verdict::program},
      {"an interpreter as the last entry", [](elf_file& f) { f.programs.back().p_type = PT_INTERP; },
       library_verdict::program},
      {"a loadable segment one byte past the end", [](elf_file& f) { f.programs[0].p_filesz = 4097; },
       library_verdict::cut},
      {"a loadable segment that begins past the end",
       [](elf_file& f) {
         // The segment would start at 4097 in a file of 4096 bytes, so even its one byte is
         // missing.
         f.programs[0].p_offset = 4097;
         f.programs[0].p_filesz = 1;
       },
       library_verdict::cut},
      {"a loadable segment at the very end",
       [](elf_file& f) {
         // 4095 + 1 = 4096 equals the file size: a segment may end exactly where the file does.
         f.programs[0].p_offset = 4095;
         f.programs[0].p_filesz = 1;
       },
       library_verdict::loadable},
      {"a segment without file bytes past the end",
       [](elf_file& f) {
         // The offset lies beyond 4096, but with no file bytes to load there is nothing the file
         // could lack.
         f.programs[0].p_offset = 8192;
         f.programs[0].p_filesz = 0;
       },
       library_verdict::loadable},
      {"a segment whose end overflows",
       [](elf_file& f) {
         // The size wraps to 8 below the type's limit, so offset plus size comes out as 16 - 8 =
         // 8. A plain sum compared with 4096 would accept the segment.
         f.programs[0].p_offset = 16;
         f.programs[0].p_filesz = static_cast<decltype(f.programs[0].p_filesz)>(-8);
       },
       library_verdict::cut},
      {"an odd program header size", [](elf_file& f) { f.header.e_phentsize = sizeof(program_header) + 4; },
       library_verdict::undecided},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    elf_file file;
    r.change(file);
    EXPECT_EQ(judge(file.bytes(), 4096), r.verdict);
  }
}

TEST(JudgeLibraryHeader, LeavesWhatIsNoElfHeaderToTheLoader) {
  const std::vector<unsigned char> whole = elf_file().bytes();
  // The bytes are those of a valid library each time; only the length of the first read differs.
  // It ends before any byte, within the magic number, one byte short of the identification and one
  // byte short of the full header.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{3}, std::size_t{EI_NIDENT - 1}, sizeof(elf_header) - 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(judge(whole, size), library_verdict::undecided);
  }
  // Longer than either header type, so it is the missing magic number that decides here and not
  // the length.
  std::vector<unsigned char> text(200, 'x');
  EXPECT_EQ(judge(text, 4096), library_verdict::undecided);
  // The class is read before the whole header is there: a short file of another class is refused.
  std::vector<unsigned char> short_other(whole.begin(), whole.begin() + EI_NIDENT);
  short_other[EI_CLASS] = other_class;
  EXPECT_EQ(judge(short_other, 4096), library_verdict::other_architecture);
}

TEST(JudgeLibraryHeader, ReadsATableBeyondTheFirstBytes) {
  elf_file file;
  // Puts the table past the 4096 bytes of the first read, so its entries can be had only through
  // read_rest.
  file.table_at = 8192;
  file.programs[2].p_type = PT_INTERP;
  EXPECT_EQ(judge(file.bytes(), 4096), library_verdict::program);
  // When the callback fails, the interpreter entry stays unseen, and the verdict must be
  // undecided, not loadable.
  EXPECT_EQ(judge(file.bytes(), 4096, false), library_verdict::undecided);
  file.programs[2].p_type = PT_LOAD;
  EXPECT_EQ(judge(file.bytes(), 4096), library_verdict::loadable);
  // A table that ends past the first bytes is read whole, not in part.
  file.table_at = 4096 - sizeof(program_header);
  // The table now starts one entry before byte 4096. The first entry lies within the first read
  // and the interpreter entry beyond it, so judging by the part at hand would miss it.
  file.programs.back().p_type = PT_INTERP;
  EXPECT_EQ(judge(file.bytes(), 4096), library_verdict::program);
}

// An offset at the top of its type is compared, never added to a pointer (which the sanitizers
// would stop): the table it names cannot be read, and the loader has the last word.
TEST(JudgeLibraryHeader, TakesATableOffsetOfAnySize) {
  using offset_type = decltype(elf_header{}.e_phoff);
  // With 64-bit offsets these are 2^63, 2^64 - 1 and 2^64 - 9. Adding the table's 168 bytes to the
  // last would wrap to 159, which looks like a place inside the file.
  for (const offset_type offset : {offset_type{1} << (sizeof(offset_type) * 8 - 1), ~offset_type{0},
                                   static_cast<offset_type>(~offset_type{0} - 8)}) {
    SCOPED_TRACE(offset);
    std::vector<unsigned char> data = elf_file().bytes();
    elf_header header;
    std::memcpy(&header, data.data(), sizeof header);
    // Patched into the finished bytes because bytes() sets e_phoff from table_at and sizes its
    // buffer by it, which no offset this large would allow.
    header.e_phoff = offset;
    std::memcpy(data.data(), &header, sizeof header);
    EXPECT_EQ(judge(data, 4096), library_verdict::undecided);
  }
}

TEST(JudgeLibraryHeader, HoldsTheSegmentsAgainstTheFileSize) {
  elf_file file;
  file.programs[2].p_type = PT_LOAD;
  // This segment covers bytes 4096 to 5095 and so needs a file of 5096. The first segment ends at
  // 4096 and fits each size below, which leaves the verdict to this last entry.
  file.programs[2].p_offset = 4096;
  file.programs[2].p_filesz = 1000;
  for (const auto& [size, verdict] : {std::pair{std::size_t{5096}, library_verdict::loadable},
                                      {std::size_t{5095}, library_verdict::cut},
                                      {std::size_t{4096}, library_verdict::cut}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(judge(file.bytes(), 4096, true, size), verdict);
  }
}

TEST(LibraryRefusalReason, SaysWhatTheFileIs) {
  const std::pair<library_verdict, const char*> rows[] = {
      {library_verdict::other_architecture, "not built for this architecture"},
      {library_verdict::program, "a program, not a shared library"},
      {library_verdict::not_a_library, "not a shared library"},
      {library_verdict::cut, "a loadable segment ends past the end of the file"},
      {library_verdict::not_regular, "not a regular file"},
  };
  // The characters are compared, not the pointers. The loadable and undecided verdicts have no row
  // here.
  for (const auto& [verdict, text] : rows) EXPECT_STREQ(library_refusal_reason(verdict), text);
}

}  // namespace
}  // namespace tarvin
