// The data slots that the binding tool fills in each copy after linking: which application the
// copy runs, and where an appended single-file bundle begins.
#pragma once

#include <cstdint>
#include <string>

namespace tarvin {

// Fills bound_name with the slot text. False, after an error line, when the slot still holds
// the unbound placeholder (its first 64 characters; anything after them does not matter).
// Every other text, the empty one included, counts as bound.
bool check_binding(std::string& bound_name);

// The bundle header offset; 0 when the copy is not a single-file bundle.
std::uint64_t bundle_header_offset();

}  // namespace tarvin
