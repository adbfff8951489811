// The byte routines that the statically linked runtime carries (crt/runtime_memory.c), compiled
// here under other names in both of their forms: the one that moves words at any address, and the
// one for CPUs without fast unaligned access, which moves words only where they are aligned and
// shifts an unaligned source's bytes into place. Every alignment of either end against every
// length up to a few words must copy exactly the bytes asked for and touch nothing beside them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
void* words_memcpy(void*, const void*, std::size_t);
void* words_memmove(void*, const void*, std::size_t);
void* aligned_memcpy(void*, const void*, std::size_t);
void* aligned_memmove(void*, const void*, std::size_t);
}

namespace {

using copier = void* (*)(void*, const void*, std::size_t);

struct form {
  const char* name;
  copier copy;
  copier move;
};

const form forms[] = {{"words", words_memcpy, words_memmove}, {"aligned", aligned_memcpy, aligned_memmove}};

constexpr std::size_t word = sizeof(std::size_t);
constexpr std::size_t longest = 8 * word + 3;
// Room around every range, so that a routine reading whole aligned words stays inside the buffer.
constexpr std::size_t margin = 4 * word;
constexpr std::size_t buffer_size = margin + 2 * word + longest + margin;
// A move's two ranges, at most a byte apart beyond the longest, and room around them.
constexpr std::size_t move_buffer_size = margin + 2 * longest + 2 + margin;

unsigned char pattern(std::size_t at) { return static_cast<unsigned char>(at * 7 + 1); }

TEST(RuntimeMemory, CopiesEveryAlignmentAndLengthExactly) {
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    alignas(16) unsigned char source[buffer_size];
    alignas(16) unsigned char destination[buffer_size];
    for (std::size_t i = 0; i < buffer_size; ++i) source[i] = pattern(i);
    for (std::size_t from = margin; from < margin + 2 * word; ++from) {
      for (std::size_t to = margin; to < margin + 2 * word; ++to) {
        for (std::size_t size = 0; size <= longest; ++size) {
          SCOPED_TRACE("from " + std::to_string(from % word) + " to " + std::to_string(to % word) + " size " +
                       std::to_string(size));
          std::memset(destination, 0xee, sizeof destination);
          ASSERT_EQ(f.copy(destination + to, source + from, size), destination + to);
          std::vector<unsigned char> expected(buffer_size, 0xee);
          std::memcpy(expected.data() + to, source + from, size);
          ASSERT_EQ(std::memcmp(destination, expected.data(), buffer_size), 0);
        }
      }
    }
  }
}

// memmove hands ranges that do not overlap to memcpy; overlapping ones, in either direction and at
// every distance, must come out as if copied through a buffer.
TEST(RuntimeMemory, MovesOverlappingRangesAsThroughABuffer) {
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    for (std::size_t size = 0; size <= longest; ++size) {
      for (std::size_t distance = 0; distance <= size + 1; ++distance) {
        for (const bool forward : {true, false}) {
          SCOPED_TRACE("size " + std::to_string(size) + " distance " + std::to_string(distance) +
                       (forward ? " forward" : " backward"));
          alignas(16) unsigned char buffer[move_buffer_size];
          for (std::size_t i = 0; i < move_buffer_size; ++i) buffer[i] = pattern(i);
          const std::size_t from = forward ? margin + 1 : margin + 1 + distance;
          const std::size_t to = forward ? from + distance : margin + 1;
          std::vector<unsigned char> expected(buffer, buffer + move_buffer_size);
          const std::vector<unsigned char> staged(buffer + from, buffer + from + size);
          std::copy(staged.begin(), staged.end(), expected.begin() + static_cast<std::ptrdiff_t>(to));
          ASSERT_EQ(f.move(buffer + to, buffer + from, size), buffer + to);
          ASSERT_EQ(std::memcmp(buffer, expected.data(), move_buffer_size), 0);
        }
      }
    }
  }
}

}  // namespace
