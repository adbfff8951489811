// What the launcher requires of the resolver library: its file name and its entry points, each
// of which may be missing. The signatures are those of the C header that resolver writers build
// against, so the launcher cannot call what a resolver defines with other types.
#pragma once

#include <type_traits>

#include "include/tarvin/resolver.h"
#include "product/status.h"
#include "trace/trace.h"

namespace tarvin {

inline constexpr char resolver_file_name[] = TARVIN_RESOLVER_FILE_NAME;

using bundle_entry_fn = merrow_main_bundle_startupinfo_fn*;
using startupinfo_entry_fn = merrow_main_startupinfo_fn*;
using plain_entry_fn = merrow_main_fn*;
using error_writer_setter_fn = merrow_set_error_writer_fn*;

// The header's prototypes and its types are written out separately for its readers; they must not
// drift apart, nor from the writer the trace hands over and the codes the launcher returns.
static_assert(std::is_same_v<decltype(&merrow_main_bundle_startupinfo), bundle_entry_fn>);
static_assert(std::is_same_v<decltype(&merrow_main_startupinfo), startupinfo_entry_fn>);
static_assert(std::is_same_v<decltype(&merrow_main), plain_entry_fn>);
static_assert(std::is_same_v<decltype(&merrow_set_error_writer), error_writer_setter_fn>);
static_assert(std::is_same_v<merrow_error_writer_fn*, error_writer>);
static_assert(TARVIN_STATUS_RESOLVER_LOAD_FAILED == resolver_load_failed);
static_assert(TARVIN_STATUS_RESOLVER_NOT_FOUND == resolver_not_found);
static_assert(TARVIN_STATUS_RESOLVER_ENTRY_MISSING == resolver_entry_missing);
static_assert(TARVIN_STATUS_OWN_PATH_UNRESOLVED == own_path_unresolved);
static_assert(TARVIN_STATUS_EXE_NOT_BOUND == exe_not_bound);
static_assert(TARVIN_STATUS_NEWER_RUNTIME_NEEDED == newer_runtime_needed);
static_assert(TARVIN_STATUS_APP_NOT_FOUND == app_not_found);
static_assert(TARVIN_STATUS_BUNDLE_TRUNCATED == bundle_truncated);

}  // namespace tarvin
