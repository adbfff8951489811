// The data slots that the binding tool fills in each copy after linking: which application the
// copy runs, and where an appended single-file bundle begins. Read from the copy's own loaded
// image, never from its file.
#pragma once

#include <cstdint>
#include <string>

namespace tarvin {

// The text of the binding slot, from its first byte up to the first NUL.
std::string bound_name_slot();

// True when a slot text still holds the unbound placeholder: its first 64 characters are the
// two placeholder halves; anything after them does not matter. Every other text, the empty one
// included, is a bound name: "app.dll" => false; placeholder + "x" => true.
bool is_unbound_placeholder(const std::string& slot_text);

// The bundle header offset; 0 when the copy is not a single-file bundle.
std::uint64_t bundle_header_offset();

}  // namespace tarvin
