// The launcher's identity: program name, versions and the commit it was built from, as the
// invocation record prints them and as tarvin-bind reads them back from a copy.
#pragma once

#include <cstddef>

namespace tarvin {

inline constexpr char program_name[] = "tarvin";
inline constexpr char host_version[] = "6.0.16";

// The version what-string: this prefix, the 40-character commit identifier and a NUL.
#define TARVIN_WHAT_STRING_PREFIX "@(#)Version 6.0.1623.17311 @Commit: "
inline constexpr char what_string_prefix[] = TARVIN_WHAT_STRING_PREFIX;
inline constexpr std::size_t commit_id_size = 40;

// 40 lowercase hexadecimal characters, fixed when the build was configured.
extern const char commit_id[];

}  // namespace tarvin
