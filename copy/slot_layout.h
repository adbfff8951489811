// Layout of the data slots that the binding tool writes into each copy of the launcher.
// Shared by the launcher and by tarvin-bind so that both agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvin {

// The binding slot: the bound name, NUL-padded; the last byte always stays NUL.
inline constexpr std::size_t binding_slot_size = 1025;
inline constexpr std::size_t max_bound_name = binding_slot_size - 1;

// The unbound placeholder, kept as two halves so that the whole 64-character text stands in the
// launcher's file only once, inside the slot itself: a scan of the file finds the slot alone.
#define TARVIN_PLACEHOLDER_FIRST_HALF "90f1e2f5024c887291379eb93198729e"
#define TARVIN_PLACEHOLDER_SECOND_HALF "87ec8cd76df88e8714a33a9a9b173278"
inline constexpr std::size_t placeholder_half_size = 32;
inline constexpr char placeholder_first_half[] = TARVIN_PLACEHOLDER_FIRST_HALF;
inline constexpr char placeholder_second_half[] = TARVIN_PLACEHOLDER_SECOND_HALF;

// The bundle marker: a 64-bit little-endian offset followed by this signature.
inline constexpr std::size_t bundle_offset_size = 8;
inline constexpr std::size_t bundle_signature_size = 32;
#define TARVIN_BUNDLE_SIGNATURE_BYTES                                                                   \
  0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32, 0x13, \
      0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae
// Never odr-used by the launcher itself: a second copy of the signature in its file would make
// the marker ambiguous.
inline constexpr std::uint8_t bundle_signature[bundle_signature_size] = {TARVIN_BUNDLE_SIGNATURE_BYTES};

// The slot and the marker share one object, so the slot of a copy that is already bound (whose
// placeholder is gone) is still found: it begins this many bytes before the bundle signature.
inline constexpr std::size_t bundle_offset_position = 1032;  // the slot, padded to 8 bytes
inline constexpr std::size_t slot_to_signature = bundle_offset_position + bundle_offset_size;

}  // namespace tarvin
