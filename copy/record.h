// The publisher's record of a copy (the layout is in copy/slot_layout.h), as the launcher reads it
// from its own loaded image: where the search may look and, for a single-file application, how
// long its bundle is. Never read from the copy's file.
#pragma once

#include <cstdint>

#include "copy/search_policy.h"

namespace tarvin {

struct publisher_record {
  search_policy policy;
  // With a length, the copy's file must reach at least to the bundle offset plus the length.
  bool bundle_length_recorded = false;
  std::uint64_t bundle_length = 0;
};

// A record from its body: the record_size - record_signature_size bytes after its signature. A
// template's (all zero), or one of a format this launcher does not know, gives the default policy
// and no bundle length, as a copy had before records existed. A runtime directory is read only
// with a policy that searches it, up to its first NUL and never into the body's last byte.
publisher_record read_record(const volatile unsigned char* body);

// read_record of the copy's own record.
publisher_record own_record();

}  // namespace tarvin
