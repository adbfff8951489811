#include "copy/slots.h"

#include <cstddef>
#include <cstring>

#include "copy/slot_layout.h"

namespace tarvin {
namespace {

// The binding slot and the bundle marker, in one object so that the binding tool finds the slot
// of an already bound copy from the signature, which always stays. Both are changed in the file
// after linking, so they are read through volatile accesses only: the compiler must not assume
// anything about their contents.
struct launcher_slots {
  char binding[binding_slot_size];
  alignas(8) unsigned char bundle_offset[bundle_offset_size];
  unsigned char bundle_signature[bundle_signature_size];
};
static_assert(offsetof(launcher_slots, bundle_offset) == bundle_offset_position);
static_assert(offsetof(launcher_slots, bundle_signature) == slot_to_signature);

[[gnu::used]] volatile launcher_slots slots = {
    TARVIN_PLACEHOLDER_FIRST_HALF TARVIN_PLACEHOLDER_SECOND_HALF,
    {0, 0, 0, 0, 0, 0, 0, 0},
    {TARVIN_BUNDLE_SIGNATURE_BYTES},
};

}  // namespace

// The last byte of the slot is always NUL, so this stops inside it even in a damaged copy.
std::string bound_name_slot() {
  // Measured first, so that the text is made at its length at once rather than grown a character
  // at a time.
  std::size_t length = 0;
  while (length < binding_slot_size && slots.binding[length] != '\0') ++length;
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = slots.binding[i];
  return text;
}

bool is_unbound_placeholder(const std::string& slot_text) {
  using traits = std::char_traits<char>;
  return slot_text.size() >= 2 * placeholder_half_size &&
         traits::compare(slot_text.data(), placeholder_first_half, placeholder_half_size) == 0 &&
         traits::compare(slot_text.data() + placeholder_half_size, placeholder_second_half, placeholder_half_size) == 0;
}

std::uint64_t bundle_header_offset() {
  std::uint64_t offset = 0;
  for (std::size_t i = bundle_offset_size; i-- > 0;) offset = (offset << 8) | slots.bundle_offset[i];
  return offset;
}

}  // namespace tarvin
