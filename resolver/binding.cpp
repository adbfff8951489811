#include "resolver/binding.h"

#include "product/links.h"
#include "resolver/loader.h"
#include "resolver/search.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

// dlsym hands out an object pointer; the entry points are functions. POSIX guarantees that the
// conversion works on every platform that has dlsym.
template <typename function>
function as_function(void* address) {
  return reinterpret_cast<function>(address);
}

}  // namespace

resolver_binding::resolver_binding(const std::string& app_directory, const std::string& copy_directory,
                                   const search_policy& policy) {
  if (!locate_resolver(app_directory, copy_directory, policy, runtime_root_, resolver_path_)) {
    status_ = resolver_not_found;
    return;
  }
  if (open_library(resolver_path_, library_handle_)) {
    status_ = success;
    return;
  }
  trace_error("The library %s was found, but loading it from %s failed", resolver_file_name,
              resolver_path_.c_str());
  trace_error("  - Installing Velmar prerequisites might help resolve this problem.");
  trace_error("     %s", prerequisites_link);
  status_ = resolver_load_failed;
}

resolver_binding::~resolver_binding() {
  if (library_handle_ != nullptr) close_library(library_handle_);
}

bundle_entry_fn resolver_binding::lookup_bundle_entry() const {
  return as_function<bundle_entry_fn>(find_symbol(library_handle_, "merrow_main_bundle_startupinfo"));
}

error_writer_setter_fn resolver_binding::lookup_error_writer_setter() const {
  return as_function<error_writer_setter_fn>(find_symbol(library_handle_, "merrow_set_error_writer"));
}

startupinfo_entry_fn resolver_binding::lookup_startupinfo_entry() const {
  return as_function<startupinfo_entry_fn>(find_symbol(library_handle_, "merrow_main_startupinfo"));
}

plain_entry_fn resolver_binding::lookup_plain_entry() const {
  return as_function<plain_entry_fn>(find_symbol(library_handle_, "merrow_main"));
}

}  // namespace tarvin
