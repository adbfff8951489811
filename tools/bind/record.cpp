/*
 * Converts between record_contents and the fixed-size record of bytes stored in a copy, and checks
 * the two command-line values, search list and runtime directory, that go into it. encode_record
 * and decode_record mirror each other field by field and must change together. image_digest hashes
 * an image with its bound parts read as zeros, so a digest can be stored inside the very image it
 * covers.
 */
#include "tools/bind/record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "copy/slot_layout.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// Least significant byte first, whatever the host's order: 0x0102 with width 4 is stored as 02 01
// 00 00. Bytes of value beyond width are dropped.
void store(unsigned char* record, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) record[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Inverse of store: starts at the last, most significant byte. Testing i before the decrement lets
// an unsigned index reach 0 and stop.
std::uint64_t load(const unsigned char* record, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | record[at + i];
  return value;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  out += printable(text);
  out += '\'';
  return out;
}

struct byte_range {
  std::size_t begin;
  std::size_t end;
};

}  // namespace

// Bits outside search_all are masked off, and the directory is passed on only when the policy
// searches it.
search_policy record_contents::policy() const {
  search_policy policy;
  if (!has(record_has_policy)) return policy;
  policy.recorded = true;
  policy.locations = search & search_all;
  if (policy.allows(search_runtime_dir)) policy.runtime_dir = runtime_dir;
  return policy;
}

// Refuses before writing anything, so on false the record is unchanged. The first
// record_signature_size bytes are never written.
bool encode_record(const record_contents& contents, unsigned char* record) {
  // decode_record ends the directory at the first zero byte, so one with a zero inside would come
  // back shortened.
  if (contents.runtime_dir.size() > max_runtime_dir || contents.runtime_dir.find('\0') != std::string::npos)
    return false;
  // Clears what an earlier, longer directory left behind: "../rt" written over "../runtime" would
  // otherwise read back as "../rtntime".
  std::memset(record + record_signature_size, 0, record_size - record_signature_size);
  store(record, record_format_at, contents.format, 4);
  store(record, record_flags_at, contents.flags, 4);
  store(record, record_search_at, contents.search, 4);
  store(record, record_bundle_length_at, contents.bundle_length, 8);
  std::memcpy(record + record_bundle_sha256_at, contents.bundle_sha256.data(), sha256_size);
  std::memcpy(record + record_image_sha256_at, contents.image_sha256.data(), sha256_size);
  std::memcpy(record + record_runtime_dir_at, contents.runtime_dir.data(), contents.runtime_dir.size());
  return true;
}

record_contents decode_record(const unsigned char* record) {
  record_contents contents;
  contents.format = static_cast<std::uint32_t>(load(record, record_format_at, 4));
  contents.flags = static_cast<std::uint32_t>(load(record, record_flags_at, 4));
  contents.search = static_cast<std::uint32_t>(load(record, record_search_at, 4));
  contents.bundle_length = load(record, record_bundle_length_at, 8);
  std::memcpy(contents.bundle_sha256.data(), record + record_bundle_sha256_at, sha256_size);
  std::memcpy(contents.image_sha256.data(), record + record_image_sha256_at, sha256_size);
  const auto* dir = reinterpret_cast<const char*>(record + record_runtime_dir_at);
  // The bound matters for a directory of exactly max_runtime_dir bytes, which need not be followed
  // by a zero.
  contents.runtime_dir.assign(dir, strnlen(dir, max_runtime_dir));
  return contents;
}

std::optional<std::uint32_t> parse_search_list(std::string_view text, std::string& why) {
  if (text.empty()) {
    why = "needs at least one of app, runtime-dir, environment and global";
    return std::nullopt;
  }
  std::uint32_t locations = 0;
  for (std::size_t start = 0;;) {
    // Clamping npos to the size makes the last word end at the end of the text. For "app," the
    // second word starts at 4, is empty and is refused.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view word = text.substr(start, comma - start);
    const auto* known = std::find_if(std::begin(search_location_names), std::end(search_location_names),
                                     [&](const search_location_name& l) { return word == l.name; });
    if (known == std::end(search_location_names)) {
      // Built by appending: gcc 12 at -O3 warns (-Wrestrict) about "'" + std::string.
      why = word.empty() ? std::string("an empty word") : quoted(word);
      why += " is not a location; the locations are app, runtime-dir, environment and global";
      return std::nullopt;
    }
    if ((locations & known->bit) != 0) {
      why = quoted(known->name);
      why += " is given more than once";
      return std::nullopt;
    }
    locations |= known->bit;
    if (comma == text.size()) return locations;
    start = comma + 1;
  }
}

// An empty result means the directory is acceptable. The test for emptiness must come first, as
// front() on an empty view is undefined.
std::string check_runtime_dir(std::string_view dir) {
  if (dir.empty()) return "needs a directory, relative to the copy's directory";
  if (dir.front() == '/')
    return quoted(dir) +
           " is an absolute path; give the runtime directory relative to the copy's directory (../runtime), "
           "so "
           "that the application can move with it";
  if (dir.size() > max_runtime_dir)
    return "is longer than the " + std::to_string(max_runtime_dir) + " bytes the copy's record holds";
  return "";
}

sha256_digest image_digest(const unsigned char* data, std::size_t size, std::size_t slot_position,
                           std::optional<std::size_t> record_position) {
  std::vector<byte_range> zeroed = {{slot_position, slot_position + slot_to_signature}};
  if (record_position)
    zeroed.push_back({*record_position + record_signature_size, *record_position + record_size});
  // The loop below only moves forward, and the record may lie before or after the slot.
  std::sort(zeroed.begin(), zeroed.end(),
            [](const byte_range& a, const byte_range& b) { return a.begin < b.begin; });
  sha256 hash;
  std::size_t at = 0;
  for (const byte_range& range : zeroed) {
    // Clamping keeps each byte counted once and inside the data: with size 100, ranges 10-30 and
    // 20-40 give 20 and then 10 zeros, and 90-120 stops at 100.
    const std::size_t begin = std::clamp(range.begin, at, size);
    const std::size_t end = std::clamp(range.end, begin, size);
    hash.update(data + at, begin - at);
    hash.update_zeros(end - begin);
    at = end;
  }
  hash.update(data + at, size - at);
  return hash.finish();
}

}  // namespace tarvin::bind
