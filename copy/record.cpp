#include "copy/record.h"

#include <cstddef>

#include "copy/slot_layout.h"

namespace tarvin {
namespace {

// Written in the file by tarvin-bind after linking, so read through volatile accesses only: the
// compiler must not fold the zeros of the template into the code.
struct record_object {
  unsigned char signature[record_signature_size];
  unsigned char body[record_size - record_signature_size];
};
static_assert(sizeof(record_object) == record_size);

[[gnu::used]] alignas(8) volatile record_object record = {{TARVIN_RECORD_SIGNATURE_BYTES}, {}};

std::uint64_t load(const volatile unsigned char* body, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | body[at - record_signature_size + i];
  return value;
}

}  // namespace

publisher_record read_record(const volatile unsigned char* body) {
  publisher_record decoded;
  // Most copies stop here or after the next word: the record costs a start two loads.
  if (load(body, record_format_at, 4) != record_format) return decoded;
  const auto flags = static_cast<std::uint32_t>(load(body, record_flags_at, 4));
  if ((flags & record_has_bundle) != 0) {
    decoded.bundle_length_recorded = true;
    decoded.bundle_length = load(body, record_bundle_length_at, 8);
  }
  if ((flags & record_has_policy) == 0) return decoded;
  search_policy& policy = decoded.policy;
  policy.recorded = true;
  policy.locations = static_cast<std::uint32_t>(load(body, record_search_at, 4)) & search_all;
  if (!policy.allows(search_runtime_dir)) return decoded;
  // The last byte is always NUL, so this stops inside the record even in a damaged copy.
  for (std::size_t i = record_runtime_dir_at; i + 1 < record_size; ++i) {
    const char c = static_cast<char>(body[i - record_signature_size]);
    if (c == '\0') break;
    policy.runtime_dir.push_back(c);
  }
  return decoded;
}

publisher_record own_record() { return read_record(record.body); }

}  // namespace tarvin
