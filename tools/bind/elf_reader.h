// Just enough of an ELF reader to tell whether a file is a whole, loadable executable and where
// its loaded data lies. It reads only what the headers say and never trusts a count or an offset
// before checking it against the size of the buffer, because it also runs on arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvin::bind {

enum class elf_error {
  none,
  not_elf,             // no ELF magic
  truncated,           // the headers describe bytes beyond the end of the data
  unknown_class,       // neither ELF32 nor ELF64
  unknown_byte_order,  // neither little-endian nor big-endian
  not_executable,      // an object file or core dump, not something that runs
  malformed,           // header tables whose entries are too small to be read
};

const char* describe(elf_error error);

struct elf_facts {
  int bits = 0;  // 32 or 64
  // The byte order of the file's own headers. What tarvin-bind writes into a copy (the slot, the
  // bundle offset, the record) is little-endian whatever this is, and the launcher reads it so.
  bool big_endian = false;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  std::uint32_t flags = 0;
  std::uint64_t program_headers = 0;  // file offset of the program header table
  std::uint16_t program_header_size = 0;
  std::uint16_t program_header_count = 0;
  // One past the last byte that the headers account for (headers, segments, sections). Whatever
  // follows it, such as an appended bundle, is not part of the executable image.
  std::uint64_t image_end = 0;
};

elf_error read_elf(const unsigned char* data, std::size_t size, elf_facts& facts);

// Whether [begin, begin + length) lies inside the file image of one writable loaded segment, so
// that bytes written there are what the running program sees in its data. Expects facts from a
// successful read_elf of the same buffer.
bool in_writable_segment(const unsigned char* data, std::size_t size, const elf_facts& facts,
                         std::uint64_t begin, std::uint64_t length);

// "ELF32 ARM EABI5 hard-float", "ELF64 x86-64", "ELF64 IBM Z big-endian": the class, the machine,
// for ARM, POWER and RISC-V the ABI facts from e_flags (which tell whether a copy fits a
// hard-float system, say), and the byte order where it is big-endian.
std::string describe_target(const elf_facts& facts);

// The program interpreter a PT_INTERP segment names ("/lib/ld-linux-armhf.so.3"), "" without one
// or when it does not lie inside the buffer. Expects facts from a successful read_elf of it.
std::string interpreter(const unsigned char* data, std::size_t size, const elf_facts& facts);

// The target a template is built for, as tarvin-bind --target names it: the architecture from the
// ELF header and the C library from the interpreter. ARM hard-float => "linux-arm", with
// "/lib/ld-musl-armhf.so.1" => "linux-musl-arm", AArch64 => "linux-arm64", x86-64 => "linux-x64",
// 32-bit x86 => "linux-x86", little-endian PowerPC64 of the ELFv2 ABI => "linux-ppc64le", 64-bit
// big-endian IBM Z => "linux-s390x", 64-bit RISC-V of the double-float ABI => "linux-riscv64";
// anything else (soft-float ARM, big-endian POWER, say) => "".
std::string target_name(const elf_facts& facts, const std::string& interpreter);

// The C library family that a program interpreter belongs to: "/lib/ld-linux-armhf.so.3" =>
// "glibc", "/lib/ld-musl-armhf.so.1" => "musl", "" => "none (no program interpreter)",
// "/system/bin/linker" => "unknown (program interpreter /system/bin/linker)", the path unescaped.
std::string describe_c_library(const std::string& interpreter);

}  // namespace tarvin::bind
