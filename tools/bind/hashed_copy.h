// Copying a run of bytes from one file into another while taking its SHA-256, for the bundle that
// bind appends and extract writes out: each byte is read once, and the digest is that of the bytes
// the output holds.
#pragma once

#include <cstdint>

#include "tools/bind/digest.h"

namespace tarvin::bind {

struct copy_fault {
  enum class kind {
    none,
    read,     // reading from the source failed: error
    write,    // writing to the output failed: error
    ended,    // the source ended after at bytes
    differs,  // the output does not read back as written, first at byte at
  };
  kind what = kind::none;
  int error = 0;
  std::uint64_t at = 0;  // counted from the first byte copied

  explicit operator bool() const { return what != kind::none; }
};

// Copies size bytes from from, starting at its file position, to to at its file position, and
// feeds them to digest. The kernel copies where it can (copy_file_range), and the copied bytes are
// read back from the output to be hashed; elsewhere they are read and written here, and read back
// to be compared before they are hashed.
copy_fault copy_hashed(int from, int to, std::uint64_t size, sha256& digest);

// The same copy without the digest, for an output that is checked as a whole afterwards.
copy_fault copy_bytes(int from, int to, std::uint64_t size);

}  // namespace tarvin::bind
