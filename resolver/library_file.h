// What the launcher checks of a resolver library file before the dynamic loader sees it.
#pragma once

#include <cstddef>
#include <string>

namespace tarvin {

enum class library_verdict {
  loadable,            // an ELF shared library of the launcher's own class and machine
  undecided,           // no ELF header to judge (empty, short, not ELF, unreadable): the loader's call
  not_regular,         // a FIFO or a device, which the loader's blocking read could wait on for ever
  other_architecture,  // ELF, but of another class, byte order or machine
  not_a_library,       // ELF of the launcher's kind, but a program (a program interpreter) or no ET_DYN
};

// Judges the first bytes of a file against the launcher's own ELF header (own). program_headers
// fills the program header table when it lies beyond the bytes given; it returns false when it
// cannot. Pure, for the tests: judge_library_header(header of a PIE program) => not_a_library.
library_verdict judge_library_header(const unsigned char* data, std::size_t size, const unsigned char* own,
                                     bool (*program_headers)(void* context, std::size_t offset,
                                                             unsigned char* table, std::size_t size),
                                     void* context);

// Opens path (without blocking) and judges it against the running launcher's own header.
library_verdict judge_library_file(const std::string& path);

// The text that stands for the loader's in the load-failure message, for a verdict other than
// loadable and undecided: "PATH: not built for this architecture".
std::string library_refusal_text(const std::string& path, library_verdict verdict);

}  // namespace tarvin
