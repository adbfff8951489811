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

// The bundle marker: a 64-bit little-endian offset followed by this signature. Little-endian on
// every target, the big-endian s390x too: tarvin-bind writes it the same whatever the template's byte
// order or its own, and the launcher reads it byte by byte, never as a native word.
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

// The publisher's record: what tarvin-bind records at binding besides the name, in an object of
// its own that begins with this signature. Like the bundle signature it is never odr-used by the
// launcher, so that a scan of the file finds the record alone. A template's record is the
// signature and zeros, which means what a copy did before records existed: search everywhere,
// check nothing.
//
// Layout, in bytes from the first byte of the signature; numbers are little-endian on every target,
// as the bundle offset is:
//     0  32  signature
//    32   4  format: 0 nothing recorded (a template), record_format for this layout
//    36   4  what is recorded: record_has_* bits
//    40   4  the search policy, with record_has_policy: search_* bits, tried in the bits' order
//    44   4  zero
//    48   8  the bundle's length in bytes, with record_has_bundle
//    56  32  the bundle's SHA-256, with record_has_bundle
//    88  32  the image's SHA-256, with record_has_image: over the bytes before the bundle (the whole
//            file without one) with the slot object's changing part (binding slot, padding and
//            bundle offset) and this record after its signature read as zeros
//   120 256  the runtime directory, relative to the copy's directory, with record_has_policy: up
//            to max_runtime_dir bytes and a NUL, which the last byte always is ("" for none)
inline constexpr std::size_t record_signature_size = 32;
#define TARVIN_RECORD_SIGNATURE_BYTES                                                                   \
  0xdf, 0xdf, 0xad, 0x90, 0xa6, 0xa8, 0x6b, 0x05, 0x6f, 0x52, 0xf3, 0x07, 0xb0, 0xe7, 0x0f, 0xd6, 0x3f, \
      0x48, 0x60, 0x1d, 0x01, 0x88, 0xe3, 0xc5, 0x56, 0xf7, 0x36, 0xfe, 0x0c, 0x19, 0x1e, 0x1d
inline constexpr std::uint8_t record_signature[record_signature_size] = {TARVIN_RECORD_SIGNATURE_BYTES};

inline constexpr std::size_t record_format_at = 32;
inline constexpr std::size_t record_flags_at = 36;
inline constexpr std::size_t record_search_at = 40;
inline constexpr std::size_t record_bundle_length_at = 48;
inline constexpr std::size_t record_bundle_sha256_at = 56;
inline constexpr std::size_t record_image_sha256_at = 88;
inline constexpr std::size_t record_runtime_dir_at = 120;
inline constexpr std::size_t sha256_size = 32;
inline constexpr std::size_t max_runtime_dir = 255;
inline constexpr std::size_t record_size = record_runtime_dir_at + max_runtime_dir + 1;

inline constexpr std::uint32_t record_format = 1;
inline constexpr std::uint32_t record_has_policy = 1u << 0;
inline constexpr std::uint32_t record_has_bundle = 1u << 1;
inline constexpr std::uint32_t record_has_image = 1u << 2;

// The places a copy may look for the resolver, always tried in this order.
inline constexpr std::uint32_t search_app = 1u << 0;  // the application's own directory
inline constexpr std::uint32_t search_runtime_dir = 1u << 1;
inline constexpr std::uint32_t search_environment = 1u << 2;  // VELMAR_ROOT_<ARCH>, VELMAR_ROOT
inline constexpr std::uint32_t search_global = 1u << 3;       // the registered, else the default root
inline constexpr std::uint32_t search_all =
    search_app | search_runtime_dir | search_environment | search_global;
// What a copy without a recorded policy searches.
inline constexpr std::uint32_t search_default = search_app | search_environment | search_global;

// The policy's words, as tarvin-bind --search takes them and the trace and show print them. The
// words are held in the table itself: pointers would need relocating at every start.
struct search_location_name {
  std::uint32_t bit;
  char name[12];
};
inline constexpr search_location_name search_location_names[] = {
    {search_app, "app"},
    {search_runtime_dir, "runtime-dir"},
    {search_environment, "environment"},
    {search_global, "global"},
};

}  // namespace tarvin
