// A launcher file opened for what verify and extract do with a bound copy: its facts, its record
// and where its image and bundle lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/bind/files.h"
#include "tools/bind/launcher_file.h"
#include "tools/bind/record.h"

namespace tarvin::bind {

struct opened_launcher {
  unique_fd fd;
  std::uint64_t size = 0;
  launcher_file file;
  record_contents record;  // format 0, nothing recorded, when the file has no usable record

  std::uint64_t bundle_offset() const { return file.info.bundle_offset; }
  // What comes before the bundle, or the whole file without one.
  std::uint64_t image_length() const { return bundle_offset() != 0 ? bundle_offset() : size; }
  // One past the bundle's last byte: offset plus the recorded length, else the end of the file.
  std::uint64_t bundle_end() const;
};

// The SHA-256 of bytes [begin, end) of the launcher's file into digest, each read once: what the
// opening read of its front already holds is taken from there. Returns "" or the text of a failed
// read.
std::string digest_of_range(const opened_launcher& launcher, std::uint64_t begin, std::uint64_t end,
                            sha256_digest& digest);

// Opens path and reads it as a launcher file. Returns "" or why it cannot be used as one.
std::string open_launcher(const std::string& path, opened_launcher& launcher);

}  // namespace tarvin::bind
