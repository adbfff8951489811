// The search policy a publisher records in a copy: the places the copy may look for the resolver.
// Shared by the launcher, which follows it, and tarvin-bind, which writes and shows it.
#pragma once

#include <cstdint>
#include <string>

#include "copy/slot_layout.h"

namespace tarvin {

struct search_policy {
  // True when the copy carries a policy of its publisher's; a copy without one searches as
  // search_default says.
  bool recorded = false;
  std::uint32_t locations = search_default;
  // Relative to the copy's own directory; "" when there is none.
  std::string runtime_dir;

  bool allows(std::uint32_t location) const { return (locations & location) != 0; }
  // True when it searches exactly the places of a copy without a policy.
  bool is_default() const { return locations == search_default; }
};

// The words of the locations set, in the order they are tried, between commas:
// search_app | search_global => "app,global"; search_default => "app,environment,global"; 0 => "".
inline std::string search_list_text(std::uint32_t locations) {
  std::string text;
  for (const search_location_name& location : search_location_names) {
    if ((locations & location.bit) == 0) continue;
    if (!text.empty()) text.push_back(',');
    text += location.name;
  }
  return text;
}

}  // namespace tarvin
