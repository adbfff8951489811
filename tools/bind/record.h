// The publisher's record (its layout is in copy/slot_layout.h) as tarvin-bind writes, reads and
// checks it, and the command-line forms of its search policy. No I/O: everything works on bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "copy/search_policy.h"
#include "tools/bind/digest.h"

namespace tarvin::bind {

struct record_contents {
  std::uint32_t format = 0;  // 0: nothing recorded, as in a template
  std::uint32_t flags = 0;   // record_has_* bits
  std::uint32_t search = 0;  // search_* bits, with record_has_policy
  std::uint64_t bundle_length = 0;
  sha256_digest bundle_sha256{};
  sha256_digest image_sha256{};
  std::string runtime_dir;  // at most max_runtime_dir bytes, no NUL

  // Whether the record holds what flag stands for, in the layout this tool knows.
  bool has(std::uint32_t flag) const { return format == record_format && (flags & flag) != 0; }
  // The policy the copy follows: the recorded one, else the default of a copy without a policy.
  search_policy policy() const;

  bool operator==(const record_contents&) const = default;
};

// Writes the record's body (all but its signature) at record, which has record_size bytes.
// False, and nothing written, when the runtime directory does not fit or holds a NUL.
bool encode_record(const record_contents& contents, unsigned char* record);
// Reads a record's body back. A runtime directory runs to its first NUL, the last byte at most.
record_contents decode_record(const unsigned char* record);

// The --search list: comma-separated words of search_location_names, each at most once, in any
// order (the copy always tries them in the order of the table). "app,global" => app | global;
// "global,app" => the same; "" or "app,,global" or "app,app" or "App" => nullopt, with why set.
std::optional<std::uint32_t> parse_search_list(std::string_view text, std::string& why);

// What a --runtime-dir value is wrong for, or "" when it is fit: empty, absolute (it is relative
// to the copy's directory, so that the application can move with it) or longer than the record
// holds. "../runtime" => ""; "/opt/runtime" => "...absolute...".
std::string check_runtime_dir(std::string_view dir);

// SHA-256 of data[0, size) with the slot object's changing part (slot_position, then
// slot_to_signature bytes) and the record's body (record_position + the signature's size, up to
// record_size) read as zeros: the same for a template and every copy bound from it.
sha256_digest image_digest(const unsigned char* data, std::size_t size, std::size_t slot_position,
                           std::optional<std::size_t> record_position);

}  // namespace tarvin::bind
