// The check of a library's ELF header for either ELF class. The launcher judges libraries of its
// own class only (library_file.cpp); the fuzz target runs both.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>

#include "resolver/library_file.h"

namespace tarvin {

// Enough for the header and the program headers of any library a linker writes; a table further
// into the file is read separately.
inline constexpr std::size_t library_first_read = 4096;
// More program headers than this is no library a loader takes.
inline constexpr std::size_t program_table_limit = 64 * 1024;

// judge_library_header with the structures of one class: Elf32_Ehdr and Elf32_Phdr, or the
// 64-bit pair. A library of another class than own's is refused before its header is read as one
// of this class.
template <typename elf_header, typename program_header>
library_verdict judge_elf_header(const unsigned char* data, std::size_t size, std::size_t file_size,
                                 const unsigned char* own, program_header_reader program_headers,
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
  if (header.e_type != ET_DYN)
    return header.e_type == ET_EXEC ? library_verdict::program : library_verdict::not_a_library;

  if (header.e_phentsize != sizeof(program_header)) return library_verdict::undecided;
  const std::size_t table_size = std::size_t{header.e_phnum} * sizeof(program_header);
  if (table_size > program_table_limit) return library_verdict::undecided;
  // Without program headers there is nothing to hold against the file, wherever e_phoff points.
  if (table_size == 0) return library_verdict::loadable;
  // The offset is held against the bytes at hand before any pointer is made of it: it may be
  // anything, 2^63 as well.
  if constexpr (sizeof header.e_phoff > sizeof(std::size_t)) {
    if (header.e_phoff > SIZE_MAX) return library_verdict::undecided;
  }
  const std::size_t offset = static_cast<std::size_t>(header.e_phoff);
  const unsigned char* table = data;
  unsigned char far_table[program_table_limit];
  if (offset <= size && table_size <= size - offset) {
    table += offset;
  } else {
    if (!program_headers(context, offset, far_table, table_size)) return library_verdict::undecided;
    table = far_table;
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    program_header entry;
    std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
    // A program interpreter makes it a program, even one built position-independent.
    if (entry.p_type == PT_INTERP) return library_verdict::program;
    // The loader maps a segment's bytes from the file and reads them where it needs them; a page
    // wholly past the end of the file then ends the process with SIGBUS.
    if (entry.p_type == PT_LOAD && entry.p_filesz != 0 &&
        (entry.p_offset > file_size || entry.p_filesz > file_size - entry.p_offset))
      return library_verdict::cut;
  }
  return library_verdict::loadable;
}

}  // namespace tarvin
