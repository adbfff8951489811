// What the launcher checks of a resolver library file before the dynamic loader sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvin {

enum class library_verdict {
  loadable,            // an ELF shared library of the launcher's own class and machine, whole
  undecided,           // no ELF header to judge (empty, short, not ELF, unreadable): the loader's call
  not_regular,         // a FIFO or a device, which the loader's blocking read could wait on for ever
  other_architecture,  // ELF, but of another class, byte order or machine
  program,             // ELF of the launcher's kind, but a program (ET_EXEC, or a program interpreter)
  not_a_library,       // ELF of the launcher's kind, of another type: an object file, a core file
  cut,                 // a library whose file ends before one of its loadable segments does
};

// Fills table with size bytes of the file from offset; false when it cannot.
using program_header_reader = bool (*)(void* context, std::size_t offset, unsigned char* table,
                                       std::size_t size);

// Judges the first size bytes of a file of file_size bytes (a larger file counts as SIZE_MAX
// bytes) against the launcher's own ELF header (own). program_headers fills the program header
// table when it lies beyond the bytes given. Pure, for the tests: the header of a PIE program =>
// program; a library whose last loadable segment runs past file_size => cut.
library_verdict judge_library_header(const unsigned char* data, std::size_t size, std::size_t file_size,
                                     const unsigned char* own, program_header_reader program_headers,
                                     void* context);

// Opens path (without blocking) and judges it against the running launcher's own header.
library_verdict judge_library_file(const std::string& path);

// Why a file of a verdict other than loadable and undecided is refused, which the load-failure
// message gives after the path in place of the loader's words: other_architecture => "not built
// for this architecture".
const char* library_refusal_reason(library_verdict verdict);

}  // namespace tarvin
