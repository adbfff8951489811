// resolver_binding: finds the resolver library for an application directory, loads it, answers
// lookups of its entry points while it lives, and unloads it when destroyed.
#pragma once

#include <string>

#include "copy/search_policy.h"
#include "product/status.h"
#include "resolver/entry_points.h"

namespace tarvin {

class resolver_binding {
 public:
  // Runs the search for app_directory under the publisher's policy (a runtime directory is
  // relative to copy_directory; both end in "/") and loads what it finds. Every problem is
  // reported through the trace and status(): 0, resolver_not_found or resolver_load_failed.
  resolver_binding(const std::string& app_directory, const std::string& copy_directory,
                   const search_policy& policy);
  ~resolver_binding();
  resolver_binding(const resolver_binding&) = delete;
  resolver_binding& operator=(const resolver_binding&) = delete;

  status_code status() const { return status_; }
  // The root that the search chose; the application directory for a self-contained layout.
  const std::string& runtime_root() const { return runtime_root_; }
  // The library file that was loaded, e.g. /usr/share/velmar/host/fxr/6.0.16/libmerrow.so.
  const std::string& resolver_path() const { return resolver_path_; }

  // Entry-point addresses, null when the library does not export them. Only when status() is 0.
  bundle_entry_fn lookup_bundle_entry() const;
  error_writer_setter_fn lookup_error_writer_setter() const;
  startupinfo_entry_fn lookup_startupinfo_entry() const;
  plain_entry_fn lookup_plain_entry() const;

 private:
  void* library_handle_ = nullptr;
  std::string runtime_root_;
  std::string resolver_path_;
  status_code status_ = resolver_not_found;
};

}  // namespace tarvin
