// A minimal launcher-shaped ELF file built in memory: headers, a read-only segment holding the
// version what-string, and a writable segment holding the slot and bundle marker, followed by a
// section header table as a linker leaves it, in either byte order. Small enough to mutate byte by
// byte in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "copy/slot_layout.h"
#include "product/identity.h"

namespace tarvin::bind::testing {

inline constexpr char test_commit[] = "0123456789abcdef0123456789abcdef01234567";

struct fake_template {
  std::vector<unsigned char> bytes;
  int bits = 32;
  bool big_endian = false;           // of the ELF headers; what tarvin-bind writes is little-endian in both
  std::size_t rodata_spare = 0x200;  // 256 unused bytes inside the read-only segment
  std::size_t slot = 0x400;
  std::size_t signature = 0x400 + slot_to_signature;
  std::size_t data_spare = 0x400 + slot_to_signature + bundle_signature_size;  // unused, writable
  std::size_t data_phdr = 0;  // file offset of the writable segment's program header

  // A header field, in the file's byte order.
  void put(std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      bytes[at + (big_endian ? width - 1 - i : i)] = static_cast<unsigned char>(value >> (8 * i));
  }
  // A number of the copy's own data (the bundle offset, the record), little-endian in every file.
  void put_le(std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
  void put(std::size_t at, const void* data, std::size_t size) { std::memcpy(bytes.data() + at, data, size); }
  void put_placeholder(std::size_t at) {
    put(at, placeholder_first_half, placeholder_half_size);
    put(at + placeholder_half_size, placeholder_second_half, placeholder_half_size);
  }
  std::string slot_text() const { return std::string(reinterpret_cast<const char*>(bytes.data() + slot)); }
};

inline fake_template make_fake_template(int bits = 32, std::uint16_t machine = 40,
                                        std::uint32_t flags = 0x05000400, bool big_endian = false) {
  fake_template t;
  t.bits = bits;
  t.big_endian = big_endian;
  const bool wide = bits == 64;
  const std::size_t word = wide ? 8 : 4;
  const std::size_t phoff = 0x40, phentsize = wide ? 56 : 32;
  const std::size_t data_begin = 0x400, data_size = 0x500;
  const std::size_t shoff = data_begin + data_size, shentsize = wide ? 64 : 40, shnum = 3;
  t.bytes.assign(shoff + shnum * shentsize, 0);

  const unsigned char ident[] = {0x7f,
                                 'E',
                                 'L',
                                 'F',
                                 static_cast<unsigned char>(wide ? 2 : 1),
                                 static_cast<unsigned char>(big_endian ? 2 : 1),
                                 1};
  t.put(0, ident, sizeof ident);
  t.put(16, 3, 2);  // a position-independent executable
  t.put(18, machine, 2);
  t.put(20, 1, 4);
  t.put(wide ? 32 : 28, phoff, word);
  t.put(wide ? 40 : 32, shoff, word);
  t.put(wide ? 48 : 36, flags, 4);
  t.put(wide ? 52 : 40, wide ? 64 : 52, 2);
  t.put(wide ? 54 : 42, phentsize, 2);
  t.put(wide ? 56 : 44, 2, 2);
  t.put(wide ? 58 : 46, shentsize, 2);
  t.put(wide ? 60 : 48, shnum, 2);

  // Program headers: a read-only segment from the start of the file, then the writable data.
  const auto segment = [&](std::size_t at, std::uint32_t pflags, std::size_t offset, std::size_t size) {
    t.put(at, 1, 4);
    t.put(at + (wide ? 4 : 24), pflags, 4);
    t.put(at + (wide ? 8 : 4), offset, word);
    t.put(at + (wide ? 32 : 16), size, word);
    t.put(at + (wide ? 40 : 20), size, word);
  };
  segment(phoff, 4, 0, data_begin);
  t.data_phdr = phoff + phentsize;
  segment(t.data_phdr, 6, data_begin, data_size);

  // Sections: the null entry, .rodata, .data.
  const auto section = [&](std::size_t index, std::size_t offset, std::size_t size) {
    const std::size_t at = shoff + index * shentsize;
    t.put(at + 4, 1, 4);
    t.put(at + (wide ? 24 : 16), offset, word);
    t.put(at + (wide ? 32 : 20), size, word);
  };
  section(1, 0x100, 0x300);
  section(2, data_begin, data_size);

  const std::string what = std::string(what_string_prefix) + test_commit;
  t.put(0x100, what.c_str(), what.size() + 1);
  t.put_placeholder(t.slot);
  t.put(t.signature, bundle_signature, bundle_signature_size);
  return t;
}

}  // namespace tarvin::bind::testing
