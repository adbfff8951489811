// What tarvin-bind knows about a launcher file, worked out from its bytes alone: no I/O here, so
// that the tests (and fuzzing) can drive every decision with a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/bind/elf_reader.h"

namespace tarvin::bind {

enum class template_error {
  none,  // an unbound template, ready to be bound
  not_elf,
  truncated,
  unknown_elf_class,
  unknown_byte_order,
  not_executable,
  malformed_elf,
  no_placeholder,
  several_placeholders,
  no_signature,
  several_signatures,
  slot_misplaced,    // the placeholder is not where the marker says the slot begins
  slot_not_in_data,  // the slot and marker are not in the launcher's writable loaded data
  slot_not_clean,    // bytes after the placeholder are not NUL
  offset_not_zero,   // an unbound template that already records a bundle
  already_bound,     // a bound copy: bound_name holds what it is bound to
};

const char* describe(template_error error);

struct template_info {
  template_error error = template_error::none;
  elf_facts elf;
  // Occurrences within the executable image; anything appended after it (a bundle) is not searched,
  // since a bundle may legitimately hold any bytes.
  std::size_t placeholder_count = 0;
  std::size_t signature_count = 0;
  std::size_t placeholder_position = 0;  // of the first occurrence
  std::size_t signature_position = 0;    // of the first occurrence
  std::size_t slot_position = 0;         // signature_position - slot_to_signature, when that exists
  std::string bound_name;                // set for already_bound
  std::uint64_t bundle_offset = 0;       // read from the marker once the slot is found
  // From the version what-string; both empty when the file carries none.
  std::string version;
  std::string commit;
  // The publisher's record, found by its signature within the executable image: none in a
  // template of a launcher older than the record.
  std::size_t record_count = 0;
  std::size_t record_position = 0;  // of the first occurrence
};

template_info inspect_template(const unsigned char* data, std::size_t size);

enum class record_state {
  absent,       // no record signature: a launcher older than the record, which records nothing
  usable,       // one record, in the writable loaded data
  several,      // the record signature occurs more than once, so the record is ambiguous
  not_in_data,  // the record is not in the launcher's writable loaded data
};

// Where a launcher's record stands, from the facts of a successful inspect_template of data.
record_state record_state_of(const unsigned char* data, std::size_t size, const template_info& info);
const char* describe(record_state state);

// A file whose slot the show command can report on: an unbound template or a bound copy.
inline bool is_launcher(const template_info& info) {
  return info.error == template_error::none || info.error == template_error::already_bound;
}

enum class name_error {
  none,
  empty,
  too_long,
  holds_nul,
  // The launcher would take "/opt/app/a.dll" as it stands, tying every copy to one place on disk;
  // a name relative to the copy's directory lets the application be installed anywhere.
  absolute,
  // A name holding the placeholder or the signature would make the copy look unbound or give it a
  // second marker: the launcher and any later inspection would misread it.
  holds_placeholder,
  holds_signature,
  // Fit on its own, but in the slot it would complete a placeholder or a signature together with
  // the template's bytes just before the slot.
  forms_marker,
};

name_error check_name(std::string_view name);
// check_name, and then whether the copy of data with name in the slot at slot_position reads back
// as bound to name.
name_error check_name_in_slot(const unsigned char* data, std::size_t size, std::size_t slot_position,
                              std::string_view name);
const char* describe(name_error error);

// Writes name (NUL-padded through the slot's last byte) and the little-endian offset into the slot
// at slot_position of data. False, and nothing written, when the name is unfit (check_name_in_slot)
// or the slot and marker do not fit in the buffer.
bool patch_slot(unsigned char* data, std::size_t size, std::size_t slot_position, std::string_view name,
                std::uint64_t offset);

// Compares a bound copy's image with its template: they must be equal except in the slot, which
// must hold exactly name and NULs, and in the offset field, which must hold offset. Returns the
// position of the first byte that is not as expected. Works from the layout alone, independently
// of patch_slot, so that it checks that function's work rather than repeating it.
std::optional<std::size_t> first_unexpected_byte(const unsigned char* template_data,
                                                 const unsigned char* copy, std::size_t size,
                                                 std::size_t slot_position, std::string_view name,
                                                 std::uint64_t offset);

}  // namespace tarvin::bind
