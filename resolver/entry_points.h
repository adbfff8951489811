// What the launcher requires of the resolver library: its file name and its entry points, each
// of which may be missing.
#pragma once

#include <cstdint>

#include "trace/trace.h"

namespace tarvin {

inline constexpr char resolver_file_name[] = "libmerrow.so";

extern "C" {
using bundle_entry_fn = std::int32_t (*)(int argc, const char** argv, const char* host_path,
                                         const char* runtime_root, const char* app_path,
                                         std::int64_t bundle_header_offset);
using startupinfo_entry_fn = std::int32_t (*)(int argc, const char** argv, const char* host_path,
                                              const char* runtime_root, const char* app_path);
using plain_entry_fn = std::int32_t (*)(int argc, const char** argv);
using error_writer_setter_fn = std::int32_t (*)(error_writer writer);
}

}  // namespace tarvin
