// The statement of a bound copy: the short text that a signature over the copy signs. One field a
// line, always all of them and in this order, byte for byte the same on every host:
//
//     format: tarvin copy statement 1
//     target: linux-arm64
//     app: app.dll
//     image sha256: 3f0a...  (64 hexadecimal digits)
//     bundle length: 4096
//     bundle sha256: 9c1d...
//     search: app,runtime-dir
//     runtime dir: ../runtime
//
// "bundle length" and "bundle sha256" are "none" for a copy without a bundle, "runtime dir" for a
// copy without one, "target" is "unknown" for an ELF file of no target tarvin-bind knows, and the
// name and the runtime directory are written as show writes them (\xNN for a byte that a line
// cannot show). No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "copy/search_policy.h"
#include "tools/bind/digest.h"

namespace tarvin::bind {

struct statement_facts {
  std::string target;  // "" when unknown
  std::string app;
  sha256_digest image_sha256{};
  bool has_bundle = false;
  std::uint64_t bundle_length = 0;
  sha256_digest bundle_sha256{};
  search_policy policy;
};

std::string statement_text(const statement_facts& facts);

}  // namespace tarvin::bind
