#include "resolver/library_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <type_traits>

#include "platform/file.h"
#include "platform/file_status.h"
#include "resolver/library_header.h"

// The launcher's own ELF header, which the linker places in the first loaded segment: the class,
// byte order and machine to hold a library against, without a table of architectures here.
extern "C" const unsigned char __ehdr_start[];

namespace tarvin {
namespace {

// A library of the launcher's class is read with the launcher's own structures; one of another
// class is refused before its program headers matter.
using elf_header = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using program_header = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;

struct descriptor_context {
  int fd;
};

bool read_at(void* context, std::size_t offset, unsigned char* table, std::size_t size) {
  const int fd = static_cast<descriptor_context*>(context)->fd;
  if (offset > LONG_MAX ||
      syscall(SYS_lseek, fd, static_cast<long>(offset), SEEK_SET) != static_cast<long>(offset))
    return false;
  for (std::size_t done = 0; done < size;) {
    const long got = read_fd(fd, table + done, size - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

library_verdict judge_library_header(const unsigned char* data, std::size_t size, std::size_t file_size,
                                     const unsigned char* own, program_header_reader program_headers,
                                     void* context) {
  return judge_elf_header<elf_header, program_header>(data, size, file_size, own, program_headers, context);
}

library_verdict judge_library_file(const std::string& path) {
  // Asked before opening, since opening some devices does something; the size comes with the
  // answer, so the check of the segments against it costs no call of its own.
  file_status info;
  if (!status_at(AT_FDCWD, path.c_str(), 0, info)) return library_verdict::undecided;
  if (S_ISFIFO(info.mode) || S_ISCHR(info.mode) || S_ISBLK(info.mode)) return library_verdict::not_regular;
  const unique_fd file(open_for_reading(path.c_str()));
  if (!file) return library_verdict::undecided;
  unsigned char data[library_first_read];
  long got = 0;
  for (;;) {
    const long n = read_fd(file.get(), data + got, sizeof data - static_cast<std::size_t>(got));
    if (n <= 0) break;
    got += n;
    if (static_cast<std::size_t>(got) == sizeof data) break;
  }
  descriptor_context context{file.get()};
  // A 32-bit launcher takes a file of 4 GiB or more for one of SIZE_MAX bytes: its segments lie
  // within that.
  const std::size_t file_size = info.size > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(info.size);
  return judge_library_header(data, static_cast<std::size_t>(got), file_size, __ehdr_start, read_at,
                              &context);
}

const char* library_refusal_reason(library_verdict verdict) {
  switch (verdict) {
    case library_verdict::not_regular:
      return "not a regular file";
    case library_verdict::other_architecture:
      return "not built for this architecture";
    case library_verdict::program:
      return "a program, not a shared library";
    case library_verdict::cut:
      return "a loadable segment ends past the end of the file";
    default:
      return "not a shared library";
  }
}

}  // namespace tarvin
