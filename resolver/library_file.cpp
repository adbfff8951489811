#include "resolver/library_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "platform/file.h"
#include "platform/fs.h"

// The launcher's own ELF header, which the linker places in the first loaded segment: the class,
// byte order and machine to hold a library against, without a table of architectures here.
extern "C" const unsigned char __ehdr_start[];

namespace tarvin {
namespace {

// A library of the launcher's class is read with the launcher's own structures; one of another
// class is refused before its program headers matter.
using elf_header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using program_header = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

// Enough for the header and the program headers of any library a linker writes; a table further
// into the file is read separately.
constexpr std::size_t first_read = 4096;
// More program headers than this is no library a loader takes.
constexpr std::size_t table_limit = 64 * 1024;

struct descriptor_context {
  int fd;
};

bool read_at(void* context, std::size_t offset, unsigned char* table, std::size_t size) {
  const int fd = static_cast<descriptor_context*>(context)->fd;
  if (syscall(SYS_lseek, fd, static_cast<long>(offset), SEEK_SET) != static_cast<long>(offset)) return false;
  for (std::size_t done = 0; done < size;) {
    const long got = read_fd(fd, table + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

library_verdict judge_library_header(const unsigned char* data, std::size_t size, const unsigned char* own,
                                     bool (*program_headers)(void*, std::size_t, unsigned char*, std::size_t),
                                     void* context) {
  if (size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0) return library_verdict::undecided;
  if (data[EI_CLASS] != own[EI_CLASS] || data[EI_DATA] != own[EI_DATA])
    return library_verdict::other_architecture;
  if (size < sizeof(elf_header)) return library_verdict::undecided;
  elf_header header;
  elf_header own_header;
  std::memcpy(&header, data, sizeof header);
  std::memcpy(&own_header, own, sizeof own_header);
  if (header.e_machine != own_header.e_machine) return library_verdict::other_architecture;
  if (header.e_type != ET_DYN) return library_verdict::not_a_library;

  if (header.e_phentsize != sizeof(program_header)) return library_verdict::undecided;
  const std::size_t table_size = std::size_t{header.e_phnum} * sizeof(program_header);
  const std::size_t offset = header.e_phoff;
  if (table_size > table_limit) return library_verdict::undecided;
  unsigned char far_table[table_limit];
  const unsigned char* table = data + offset;
  if (offset > size || table_size > size - offset) {
    if (!program_headers(context, offset, far_table, table_size)) return library_verdict::undecided;
    table = far_table;
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    program_header entry;
    std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
    // A program interpreter makes it a program, even one built position-independent.
    if (entry.p_type == PT_INTERP) return library_verdict::not_a_library;
  }
  return library_verdict::loadable;
}

library_verdict judge_library_file(const std::string& path) {
  // Asked before opening: opening some devices does something.
  if (is_fifo_or_device(path)) return library_verdict::not_regular;
  const unique_fd file(open_for_reading(path.c_str()));
  if (!file) return library_verdict::undecided;
  unsigned char data[first_read];
  long got = 0;
  for (;;) {
    const long n = read_fd(file.get(), data + got, sizeof data - static_cast<std::size_t>(got));
    if (n <= 0) break;
    got += n;
    if (static_cast<std::size_t>(got) == sizeof data) break;
  }
  descriptor_context context{file.get()};
  return judge_library_header(data, static_cast<std::size_t>(got), __ehdr_start, read_at, &context);
}

std::string library_refusal_text(const std::string& path, library_verdict verdict) {
  switch (verdict) {
    case library_verdict::not_regular:
      return path + ": not a regular file";
    case library_verdict::other_architecture:
      return path + ": not built for this architecture";
    case library_verdict::not_a_library:
      return path + ": a program, not a shared library";
    default:
      return path;
  }
}

}  // namespace tarvin
