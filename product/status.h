// Status codes that the launcher itself produces; every other value is the resolver's own result.
#pragma once

#include <cstdint>

namespace tarvin {

using status_code = std::int32_t;

inline constexpr status_code success = 0;
inline constexpr status_code resolver_load_failed = static_cast<status_code>(0x80008082u);
inline constexpr status_code resolver_not_found = static_cast<status_code>(0x80008083u);
inline constexpr status_code resolver_entry_missing = static_cast<status_code>(0x80008084u);
inline constexpr status_code own_path_unresolved = static_cast<status_code>(0x80008085u);
inline constexpr status_code exe_not_bound = static_cast<status_code>(0x80008095u);
inline constexpr status_code newer_runtime_needed = static_cast<status_code>(0x80008096u);
inline constexpr status_code app_not_found = static_cast<status_code>(0x8000809au);
// The copy's file ends before the end of the bundle it was bound with: it was cut or stripped.
inline constexpr status_code bundle_truncated = static_cast<status_code>(0x800080a0u);

}  // namespace tarvin
