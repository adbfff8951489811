#include "launcher/launch.h"

#include <cinttypes>
#include <cstdint>
#include <string>

#include "copy/record.h"
#include "copy/slots.h"
#include "launcher/notices.h"
#include "platform/descriptors.h"
#include "platform/env.h"
#include "platform/file_size.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/secure.h"
#include "product/identity.h"
#include "resolver/binding.h"
#include "resolver/canonical.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

const char* null_if_empty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// False, after an error line, when the slot text bound_name still holds the unbound placeholder.
bool check_binding(const std::string& bound_name) {
  if (is_unbound_placeholder(bound_name)) {
    trace_error("This executable is not bound to a managed DLL to execute. The binding value is: '%s'",
                bound_name.c_str());
    return false;
  }
  // Asked here, not only inside trace_info: the call of a variadic function that then prints
  // nothing costs every plain launch some 30 instructions, and the musl ones have little to spare.
  if (trace_info_enabled())
    trace_info("The managed DLL bound to this executable is: '%s'", bound_name.c_str());
  return true;
}

// Hands the thread's error writer to the resolver for the duration of one entry-point call and
// takes it back on every way out, exceptions included.
class error_writer_handover {
 public:
  explicit error_writer_handover(const resolver_binding& binding) {
    const error_writer writer = current_error_writer();
    // The setter is only ever called with a writer, and looking for a missing one shows only in
    // the trace's info line, while musl's dlsym formats an error text for a symbol it does not
    // find (some 3,400 instructions). So without a writer and without that line there is nothing
    // to look for.
    if (writer != nullptr || trace_info_enabled()) setter_ = binding.lookup_error_writer_setter();
    // Everything the launcher printed must be out before the resolver starts writing.
    trace_flush();
    if (setter_ != nullptr && writer != nullptr) {
      setter_(writer);
      handed_over_ = true;
    }
  }
  ~error_writer_handover() {
    if (handed_over_) setter_(nullptr);
  }
  error_writer_handover(const error_writer_handover&) = delete;
  error_writer_handover& operator=(const error_writer_handover&) = delete;

  bool has_setter() const { return setter_ != nullptr; }

 private:
  error_writer_setter_fn setter_ = nullptr;
  bool handed_over_ = false;
};

struct launch_paths {
  const std::string& own_path;
  const std::string& app_path;
};

void trace_handover(const resolver_binding& binding, const char* entry, const launch_paths& paths) {
  if (!trace_info_enabled()) return;
  trace_info("Invoking fx resolver [%s] %s", binding.resolver_path().c_str(), entry);
  trace_info("Host path: [%s]", paths.own_path.c_str());
  trace_info("Velmar path: [%s]", binding.runtime_root().c_str());
  trace_info("App path: [%s]", paths.app_path.c_str());
}

status_code run_bundle(int argc, const char** argv, const resolver_binding& binding,
                       const launch_paths& paths) {
  const bundle_entry_fn entry = binding.lookup_bundle_entry();
  if (entry == nullptr) {
    trace_error("The required library %s does not support single-file apps.",
                binding.resolver_path().c_str());
    report_newer_runtime_needed();
    return newer_runtime_needed;
  }
  const std::uint64_t offset = bundle_header_offset();
  trace_handover(binding, "merrow_main_bundle_startupinfo", paths);
  trace_info("Bundle Header Offset: [%" PRIx64 "]", offset);
  const error_writer_handover handover(binding);
  return entry(argc, argv, paths.own_path.c_str(), null_if_empty(binding.runtime_root()),
               null_if_empty(paths.app_path), static_cast<std::int64_t>(offset));
}

status_code run_startupinfo(int argc, const char** argv, const resolver_binding& binding,
                            const launch_paths& paths, startupinfo_entry_fn entry) {
  trace_handover(binding, "merrow_main_startupinfo", paths);
  const error_writer_handover handover(binding);
  const status_code result = entry(argc, argv, paths.own_path.c_str(), null_if_empty(binding.runtime_root()),
                                   null_if_empty(paths.app_path));
  // A resolver without the setter cannot deliver its own explanation through a writer, so the
  // launcher says what "needs a newer runtime" means, if there is a writer to say it to.
  if (!handover.has_setter() && result == newer_runtime_needed && current_error_writer() != nullptr)
    report_newer_runtime_needed();
  return result;
}

status_code run_plain(int argc, const char** argv, const resolver_binding& binding, bool slash_found) {
  if (slash_found) {
    trace_error("The required library %s does not support relative app dll paths.",
                binding.resolver_path().c_str());
    return resolver_entry_missing;
  }
  trace_info("Invoking fx resolver [%s] v1", binding.resolver_path().c_str());
  trace_flush();
  const plain_entry_fn entry = binding.lookup_plain_entry();
  if (entry == nullptr) {
    trace_error("The required library %s does not contain the expected entry point.",
                binding.resolver_path().c_str());
    return resolver_entry_missing;
  }
  return entry(argc, argv);
}

// A copy bound with its bundle's length must still hold the whole bundle. Stripping a copy, or
// cutting it in a download, leaves one that would otherwise start and fail deep inside the
// runtime; here it fails at once and says why. The file is the canonical own path, which the
// resolver is given as the host path to read the bundle from (and which qemu-user, unlike a stat
// of /proc/self/exe, maps to the guest's program). One fstatat, and only for a copy with a bundle.
bool check_bundle(const std::string& own_path, std::uint64_t offset, const publisher_record& record) {
  std::uint64_t size = 0;
  if (!file_size(own_path.c_str(), size)) return true;
  // Without a recorded length the bundle's header must at least begin inside the file: an offset
  // beyond it (a copy bound by an older tarvin-bind and cut, or patched) would reach the resolver
  // as a position it can only fail to read, or as a negative number.
  const bool recorded = record.bundle_length_recorded;
  const std::uint64_t reach = recorded ? record.bundle_length : 1;
  const std::uint64_t end = offset + reach < offset ? UINT64_MAX : offset + reach;
  if (size >= end) return true;
  trace_error("The file of this executable [%s] is %" PRIu64 " bytes long, but its bundle %s at byte %" PRIu64
              ": the file was cut or stripped.",
              own_path.c_str(), size, recorded ? "ends" : "begins", recorded ? end : offset);
  return false;
}

}  // namespace

status_code launch(int argc, const char** argv) {
  std::string own_path;
  // self_exe_path already gives the canonical path: resolving it once more would only repeat
  // the same system calls.
  if (!self_exe_path(own_path)) {
    // own_path is what the kernel calls the program, if anything: for one whose file was removed
    // that says why.
    trace_error("Failed to resolve full path of the current executable [%s]", own_path.c_str());
    return own_path_unresolved;
  }

  const std::string bound_name = bound_name_slot();
  if (!check_binding(bound_name)) {
    trace_error("A fatal error was encountered. This executable was not bound to load a managed DLL.");
    return exe_not_bound;
  }
  const bool slash_found = bound_name.find('/') != std::string::npos;
  const publisher_record record = own_record();
  const std::uint64_t offset = bundle_header_offset();
  if ((offset != 0 || record.bundle_length_recorded) && !check_bundle(own_path, offset, record))
    return bundle_truncated;

  const std::string copy_directory = parent_directory(own_path);
  std::string app_path;
  // Room for the joined name at once, so joining does not move the text again.
  app_path.reserve(copy_directory.size() + 1 + bound_name.size());
  app_path = copy_directory;
  join_path(app_path, bound_name.c_str());
  const bool is_bundle = offset != 0;
  // A bundle carries the application inside the copy, so no file need exist at the path.
  if (is_bundle) {
    trace_info("Detected Single-File app bundle");
  } else if (!canonical_path(app_path)) {
    // canonical_path leaves the text unchanged on failure: the message shows the path as built.
    trace_error("The application to execute does not exist: '%s'.", app_path.c_str());
    return app_not_found;
  }

  const resolver_binding binding(parent_directory(app_path), copy_directory, record.policy);
  if (binding.status() != success) return binding.status();

  const launch_paths paths{own_path, app_path};
  if (is_bundle) return run_bundle(argc, argv, binding, paths);
  if (const startupinfo_entry_fn entry = binding.lookup_startupinfo_entry())
    return run_startupinfo(argc, argv, binding, paths, entry);
  return run_plain(argc, argv, binding, slash_found);
}

status_code run_main(int argc, const char** argv, char** envp) {
  // Before anything reads the environment: in secure execution some of it must be ignored.
  set_environment(envp);
  note_secure_execution(envp);
  ensure_standard_descriptors();
  trace_setup();
  if (trace_is_enabled()) {
    trace_info("--- Invoked %s [version: %s, commit hash: %s] main = {", program_name, host_version,
               commit_id);
    for (int i = 0; i < argc; ++i) trace_info("%s", argv[i]);
    trace_info("}");
  }
  // What the resolver left in the C library's buffers, the exit that follows main flushes.
  return launch(argc, argv);
}

}  // namespace tarvin
