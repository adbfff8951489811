// A launcher file opened for what verify, extract, statement and sign do with a bound copy: its
// facts, its record, its signature trailer (copy/signature_trailer.h), and where its image and
// bundle lie; and the checks of both against the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/bind/files.h"
#include "tools/bind/launcher_file.h"
#include "tools/bind/record.h"
#include "tools/bind/statement.h"

namespace tarvin::bind {

struct signature_trailer {
  bool present = false;     // the file ends with the trailer's marker
  std::uint64_t start = 0;  // where it begins: its signature's first byte, or its length field's
  std::string blob;         // the signature, when the trailer can be read
  std::string problem;      // why it cannot be read; "" when it can
};

struct opened_launcher {
  unique_fd fd;
  std::uint64_t size = 0;
  launcher_file file;
  bool has_record = false;
  record_contents record;  // format 0, nothing recorded, when the file has no usable record
  signature_trailer trailer;

  std::uint64_t bundle_offset() const { return file.info.bundle_offset; }
  // Where the copy's own bytes end: at the trailer, or at the end of the file.
  std::uint64_t content_end() const { return trailer.present ? trailer.start : size; }
  // What comes before the bundle, or everything before the trailer without one.
  std::uint64_t image_length() const { return bundle_offset() != 0 ? bundle_offset() : content_end(); }
  // One past the bundle's last byte: offset plus the recorded length, else where the copy's own
  // bytes end.
  std::uint64_t bundle_end() const;
};

// The SHA-256 of bytes [begin, end) of the launcher's file into digest, each read once: what the
// opening read of its front already holds is taken from there. Returns "" or the text of a failed
// read.
std::string digest_of_range(const opened_launcher& launcher, std::uint64_t begin, std::uint64_t end,
                            sha256_digest& digest);

// Opens path and reads it as a launcher file. Returns "" or why it cannot be used as one.
std::string open_launcher(const std::string& path, opened_launcher& launcher);
// The same for a file already open, read from its first byte (fd is the launcher's from then on).
std::string open_launcher(unique_fd fd, std::uint64_t size, opened_launcher& launcher);

// Reads the trailer at the end of fd, a file of size bytes, into trailer. A marker that ends a
// bundle whose recorded end is the file's end is the bundle's own bytes, not a trailer
// (bundle_end: the recorded end, or nullopt). Returns 0 or an errno value.
int read_signature_trailer(int fd, std::uint64_t size, std::optional<std::uint64_t> bundle_end,
                           signature_trailer& trailer);
// The trailer that carries blob: the blob, its length and the marker.
std::string trailer_bytes(const std::string& blob);

enum class part_state { intact, damaged, not_recorded };
const char* describe(part_state state);

// What a copy's image or bundle is against its record.
struct copy_part {
  part_state verdict = part_state::not_recorded;
  std::string why;                                // for damage, or why nothing is recorded
  std::optional<sha256_digest> digest, recorded;  // digest: computed where recorded
  std::optional<sha256_digest> computed;          // computed whenever asked for
  std::uint64_t length = 0;                       // of the bundle, as computed
};

// Recomputes the image's and the bundle's digests where the record holds them, and, with
// all_digests, also where it does not (a statement needs them). Returns "" or the text of a
// failed read.
std::string check_parts(const opened_launcher& copy, bool all_digests, copy_part& image, copy_part& bundle);

// The statement of a copy whose parts were checked with all_digests and are not damaged.
statement_facts statement_of(const opened_launcher& copy, const copy_part& image, const copy_part& bundle);

}  // namespace tarvin::bind
