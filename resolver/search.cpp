#include "resolver/search.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/rid.h"
#include "platform/secure.h"
#include "product/identity.h"
#include "product/links.h"
#include "resolver/canonical.h"
#include "resolver/entry_points.h"
#include "resolver/install_locations.h"
#include "resolver/newest.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

void report_missing_runtime(const std::string& app_directory, const std::string& variable_name,
                            std::string& global_location) {
  // The message names the global location even when a root variable chose the root, so it is
  // computed now if the search never needed it.
  if (global_location.empty() && !read_self_registered_location(global_location))
    default_root_dir(global_location);
  const std::string config_dir = install_config_dir();
  trace_verbose(
      "The required library %s could not be found. Searched with root path [%s], environment "
      "variable [%s], default install location [%s], self-registered config location [%s]",
      resolver_file_name, app_directory.c_str(), variable_name.c_str(), global_location.c_str(),
      config_dir.c_str());

  std::string own_path;
  self_exe_path(own_path);
  const std::string link = compose_download_link(nullptr, nullptr);
  trace_error(
      "You must install Velmar to run this application.\n"
      "\n"
      "App: %s\n"
      "Architecture: %s\n"
      "Tarvin version: %s\n"
      "Velmar location: Not found\n"
      "\n"
      "Learn about runtime installation:\n"
      "%s\n"
      "\n"
      "Download the Velmar runtime:\n"
      "%s&tarvin_version=%s",
      own_path.c_str(), arch_name(), host_version, app_launch_failed_link, link.c_str(), host_version);
}

}  // namespace

std::string fxr_directory(const std::string& root) {
  std::string directory = root;
  join_path(directory, "host");
  join_path(directory, "fxr");
  return directory;
}

bool read_directory_variable(const std::string& name, std::string& directory) {
  directory.clear();
  std::string value;
  if (!read_env(name.c_str(), value)) return false;
  // The root chooses the library whose code runs with the copy's privileges.
  if (secure_execution()) {
    trace_ignored_variable(name.c_str());
    return false;
  }
  std::string resolved = value;
  if (canonical_path(resolved)) {
    directory = std::move(resolved);
    return true;
  }
  trace_verbose("Did not find [%s] directory [%s]", name.c_str(), value.c_str());
  return false;
}

bool read_root_variables(std::string& name, std::string& root) {
  name = "VELMAR_ROOT_";
  // The C locale's toupper, which the launcher never leaves: only a to z change.
  for (const char* c = arch_name(); *c != '\0'; ++c)
    name.push_back(*c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c);
  if (read_directory_variable(name, root)) return true;
  name = "VELMAR_ROOT";
  return read_directory_variable(name, root);
}

bool find_beside_application(const std::string& app_directory, std::string& resolver_path) {
  if (app_directory.empty()) return false;
  std::string found;
  if (!find_file_in(app_directory, resolver_file_name, found)) return false;
  // The application's directory comes from the path that was executed: a hard link to a
  // privileged copy, made in a directory of the caller's, would bring the caller's library along.
  // As wary as the loader is of $ORIGIN in this mode, the copy takes a library there only when
  // neither it nor its directory can have been written by anyone it does not trust.
  if (secure_execution() && !(is_privately_owned(found) && is_privately_owned(app_directory))) {
    trace_verbose(
        "Ignoring [%s]: the process runs in secure-execution mode and the library or its directory may be "
        "written "
        "by another user.",
        found.c_str());
    return false;
  }
  resolver_path = std::move(found);
  return true;
}

bool locate_resolver(const std::string& app_directory, std::string& runtime_root,
                     std::string& resolver_path) {
  if (find_beside_application(app_directory, resolver_path)) {
    trace_info("Resolved fxr [%s]...", resolver_path.c_str());
    runtime_root = app_directory;
    return true;
  }

  std::string variable_name;
  std::string global_location;
  if (read_root_variables(variable_name, runtime_root)) {
    trace_info("Using environment variable %s=[%s] as runtime location.", variable_name.c_str(),
               runtime_root.c_str());
  } else {
    if (!read_self_registered_location(global_location)) default_root_dir(global_location);
    trace_info("Using global installation location [%s] as runtime location.", global_location.c_str());
    runtime_root = global_location;
  }

  const std::string fxr_dir = fxr_directory(runtime_root);
  if (path_exists(fxr_dir)) return find_newest_resolver(fxr_dir, resolver_path);

  report_missing_runtime(app_directory, variable_name, global_location);
  return false;
}

}  // namespace tarvin
