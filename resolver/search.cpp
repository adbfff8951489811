#include "resolver/search.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/rid.h"
#include "platform/secure.h"
#include "platform/trust.h"
#include "product/identity.h"
#include "product/links.h"
#include "resolver/canonical.h"
#include "resolver/entry_points.h"
#include "resolver/install_locations.h"
#include "resolver/newest.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

// The message of a search that found nothing. searched is empty, or the lines that list the places
// a search under a publisher's policy looked at, each ended by a newline. A copy whose policy
// leaves out both the environment and the global location can use no runtime installed on the
// machine, so telling its user to install one, with a download link, would send them the wrong
// way: its own runtime is what is missing.
void print_missing_runtime(const std::string& searched, bool own_runtime_only) {
  std::string own_path;
  self_exe_path(own_path);
  if (own_runtime_only) {
    trace_error(
        "This application's own Velmar runtime is missing.\n"
        "\n"
        "App: %s\n"
        "Architecture: %s\n"
        "Tarvin version: %s\n"
        "Velmar location: Not found\n"
        "%s"
        "\n"
        "No runtime installed on this system can serve it.",
        own_path.c_str(), arch_name(), host_version, searched.c_str());
    return;
  }
  const std::string link = compose_download_link(nullptr, nullptr);
  trace_error(
      "You must install Velmar to run this application.\n"
      "\n"
      "App: %s\n"
      "Architecture: %s\n"
      "Tarvin version: %s\n"
      "Velmar location: Not found\n"
      "%s"
      "\n"
      "Learn about runtime installation:\n"
      "%s\n"
      "\n"
      "Download the Velmar runtime:\n"
      "%s&tarvin_version=%s",
      own_path.c_str(), arch_name(), host_version, searched.c_str(), app_launch_failed_link, link.c_str(),
      host_version);
}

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
  print_missing_runtime(std::string(), false);
}

constexpr char generic_root_variable[] = "VELMAR_ROOT";
constexpr char arch_root_prefix[] = "VELMAR_ROOT_";
constexpr std::size_t root_variable_room = 32;

// The arch-specific root variable, VELMAR_ROOT_ARM on linux-arm, written into name. Built in
// place: every framework-dependent launch reads it, and on some targets (VELMAR_ROOT_ARM64) it is
// longer than a short text holds without allocating.
void write_arch_root_variable(char (&name)[root_variable_room]) {
  std::size_t at = 0;
  for (; arch_root_prefix[at] != '\0'; ++at) name[at] = arch_root_prefix[at];
  // The C locale's toupper, which the launcher never leaves: only a to z change.
  for (const char* c = arch_name(); *c != '\0' && at < root_variable_room - 1; ++c)
    name[at++] = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
  name[at] = '\0';
}

std::string arch_root_variable() {
  char name[root_variable_room];
  write_arch_root_variable(name);
  return name;
}

// One line of the list of places a search under a publisher's policy looked at: "  - " what, then
// " [" where "]" when where is given. Out of line: the search calls it at four places, and every
// byte of the template counts.
[[gnu::noinline]] void note_searched(std::string& searched, const char* what, const char* name,
                                     const std::string* where) {
  searched += "  - ";
  searched += what;
  searched += name;
  if (where != nullptr) {
    searched += " [";
    searched += *where;
    searched += ']';
  }
  searched += '\n';
}

// The missing-runtime message of a copy whose publisher narrowed the search: the same message,
// status and link, with the places that were looked at, since the usual remedies (a root
// variable, an installation under /usr/share/velmar) may be just the ones the copy refuses.
void report_missing_runtime_under_policy(const search_policy& policy, const std::string& searched) {
  const std::string words = search_list_text(policy.locations);
  trace_verbose("The required library %s could not be found under the search policy [%s].",
                resolver_file_name, words.c_str());
  std::string listed =
      "Searched only where the publisher of this application allows (" + words + "):\n" + searched;
  // Only a record patched by hand permits no place at all: tarvin-bind takes no empty --search.
  if (policy.locations == 0)
    assign_text(listed, "Searched nowhere: the publisher of this application allows no place.\n");
  print_missing_runtime(listed, !policy.allows(search_environment) && !policy.allows(search_global));
}

void trace_policy(const search_policy& policy) {
  const bool dir = !policy.runtime_dir.empty();
  trace_verbose("The publisher's search policy of this copy: %s%s%s%s.",
                search_list_text(policy.locations).c_str(), dir ? ", with the runtime directory [" : "",
                policy.runtime_dir.c_str(), dir ? "]" : "");
}

constexpr std::size_t no_directory = std::string::npos;

// In secure execution: whether the whole path, from "/" down, is beyond the reach of everyone the
// copy does not trust, so that nobody else can change what it leads to before the library check
// and the loader open it again. A symbolic link met where everything above it passed is one that
// a trusted user placed (a location that leads to where the runtime really is, a version linked to
// another): path then becomes its canonical form, which must pass on its own and is what gets
// loaded, since the walk follows no link. If not, a verbose line says that place followed by
// [named] is ignored, and names the component of path at fault; when that is named itself or its
// directory (directory_length bytes of it, without the "/") and another user may write it, the
// line is the one the check of those two always gave.
bool trusted_path(std::string& path, const char* place, const std::string& named,
                  std::size_t directory_length) {
  path_finding finding = examine_trust(path);
  // canonical_path leaves the text as it was when it fails: then the link is what the line names.
  if (finding.trust == path_trust::link && canonical_path(path)) {
    if (directory_length != no_directory) directory_length = path.rfind('/');
    finding = examine_trust(path);
  }
  if (finding.trust == path_trust::trusted) return true;
  const bool writable = finding.trust != path_trust::link && finding.trust != path_trust::unexamined;
  // One format for both forms of the line, "... and [PART] is a symbolic link." and "... and the
  // library or its directory may be written by another user.": every byte of a template counts.
  const bool own = writable && finding.length >= directory_length;
  trace_verbose("Ignoring %s[%s]: the process runs in secure-execution mode and %s%.*s%s %s.", place,
                named.c_str(), own ? "the library or its directory" : "[",
                own ? 0 : static_cast<int>(finding.length), path.c_str(), own ? "" : "]",
                writable                            ? "may be written by another user"
                : finding.trust == path_trust::link ? "is a symbolic link"
                                                    : "cannot be examined");
  return false;
}

enum class step { found, failed, passed };

// Step 2. tried is the runtime directory as joined to the copy's directory, and stays empty for
// one that is not tried at all. passed: the search goes on; failed: a root was chosen and the
// version choice below it has reported its error.
step search_runtime_directory(const std::string& copy_directory, const std::string& runtime_dir,
                              std::string& runtime_root, std::string& resolver_path, std::string& tried) {
  // tarvin-bind records none: joined to the copy's directory it would replace it, and a record
  // patched by hand would make the copy's own place irrelevant, in a privileged copy too.
  if (is_absolute(runtime_dir)) {
    trace_verbose("Ignoring the runtime directory [%s]: it is not relative to the copy's directory.",
                  runtime_dir.c_str());
    return step::passed;
  }
  tried = copy_directory;
  join_path(tried, runtime_dir.c_str());
  if (!path_exists(fxr_directory(tried))) {
    trace_verbose("The runtime directory [%s] holds no host/fxr; the search goes on.", tried.c_str());
    return step::passed;
  }
  // Canonical, as a root from the environment is: "bin/../runtime" is not how anyone names it.
  // With its host/fxr there it resolves, but for a failure of its own, which canonical_path reports.
  std::string root = tried;
  if (!canonical_path(root)) return step::passed;
  std::string fxr_dir = fxr_directory(root);
  // The copy's directory comes from the path that was executed, as the application's does: a hard
  // link to a privileged copy, made beside a runtime of the caller's, must not bring that runtime
  // along. So the whole path down to the library must be beyond the caller's reach.
  if (secure_execution() && !trusted_path(fxr_dir, "the runtime directory ", root, no_directory))
    return step::passed;
  trace_info("Using the runtime directory [%s] as runtime location.", root.c_str());
  runtime_root = root;
  std::string found;
  if (!find_newest_resolver(std::move(fxr_dir), found)) return step::failed;
  if (secure_execution() && !trusted_path(found, "the runtime directory ", root, no_directory)) {
    runtime_root.clear();
    return step::passed;
  }
  resolver_path = std::move(found);
  return step::found;
}

}  // namespace

std::string fxr_directory(const std::string& root) {
  // Room for a version directory's name and the library's too, which the version choice joins to
  // the folder, so that the text is not moved again on its way to the library.
  constexpr std::size_t version_room = 32;
  std::string directory;
  directory.reserve(root.size() + std::size("/host/fxr/") + version_room + std::size(resolver_file_name));
  directory = root;
  join_path(directory, "host");
  join_path(directory, "fxr");
  return directory;
}

bool read_directory_variable(const char* name, std::string& directory) {
  directory.clear();
  std::string value;
  if (!read_env(name, value)) return false;
  // The root chooses the library whose code runs with the copy's privileges.
  if (secure_execution()) {
    trace_ignored_variable(name);
    return false;
  }
  // canonical_path leaves the text as it was when it fails, which the line below shows.
  if (canonical_path(value)) {
    directory = std::move(value);
    return true;
  }
  trace_verbose("Did not find [%s] directory [%s]", name, value.c_str());
  return false;
}

bool read_root_variables(std::string& name, std::string& root) {
  char arch_variable[root_variable_room];
  write_arch_root_variable(arch_variable);
  if (read_directory_variable(arch_variable, root)) {
    assign_text(name, arch_variable);
    return true;
  }
  assign_text(name, generic_root_variable);
  return read_directory_variable(generic_root_variable, root);
}

bool find_beside_application(const std::string& app_directory, std::string& resolver_path) {
  if (app_directory.empty()) return false;
  std::string found;
  if (!find_file_in(app_directory, resolver_file_name, found)) return false;
  // The application's directory comes from the path that was executed: a hard link to a
  // privileged copy, made in a directory of the caller's, would bring the caller's library along.
  // As wary as the loader is of $ORIGIN in this mode, the copy takes a library there only when
  // nobody it does not trust can have written it or changed the way to it.
  if (secure_execution() && !trusted_path(found, "", found, app_directory.size() - 1)) return false;
  resolver_path = std::move(found);
  return true;
}

bool locate_resolver(const std::string& app_directory, const std::string& copy_directory,
                     const search_policy& policy, std::string& runtime_root, std::string& resolver_path) {
  if (policy.recorded && trace_is_enabled()) trace_policy(policy);
  // What was looked at, for the message of a narrowed search; a copy without a policy has its own.
  const bool listing = !policy.is_default();
  std::string searched;

  if (policy.allows(search_app)) {
    if (find_beside_application(app_directory, resolver_path)) {
      trace_info("Resolved fxr [%s]...", resolver_path.c_str());
      runtime_root = app_directory;
      return true;
    }
    if (listing) note_searched(searched, "the application's directory", "", &app_directory);
  }

  if (policy.allows(search_runtime_dir) && !policy.runtime_dir.empty()) {
    std::string tried;
    switch (
        search_runtime_directory(copy_directory, policy.runtime_dir, runtime_root, resolver_path, tried)) {
      case step::found:
        return true;
      case step::failed:
        return false;
      case step::passed:
        break;
    }
    if (listing && !tried.empty()) note_searched(searched, "the runtime directory", "", &tried);
  }

  std::string variable_name;
  std::string global_location;
  bool chosen = false;
  if (policy.allows(search_environment)) {
    chosen = read_root_variables(variable_name, runtime_root);
    if (chosen && trace_info_enabled())
      trace_info("Using environment variable %s=[%s] as runtime location.", variable_name.c_str(),
                 runtime_root.c_str());
    if (listing && chosen)
      note_searched(searched, "the environment variable ", variable_name.c_str(), &runtime_root);
    if (listing && !chosen) {
      std::string variables = arch_root_variable();
      variables += " and VELMAR_ROOT";
      note_searched(searched, "the environment variables ", variables.c_str(), nullptr);
    }
  }
  if (!chosen && policy.allows(search_global)) {
    if (!read_self_registered_location(global_location)) default_root_dir(global_location);
    trace_info("Using global installation location [%s] as runtime location.", global_location.c_str());
    runtime_root = global_location;
    chosen = true;
    if (listing) note_searched(searched, "the global location", "", &global_location);
  }

  if (chosen) {
    std::string fxr_dir = fxr_directory(runtime_root);
    if (path_exists(fxr_dir)) {
      if (!secure_execution()) return find_newest_resolver(std::move(fxr_dir), resolver_path);
      // In secure execution the root is a global one, which the administrator chose; yet its
      // library runs with the copy's privilege, so it is held to the rule of every other place.
      std::string found;
      if (!find_newest_resolver(std::move(fxr_dir), found)) return false;
      if (trusted_path(found, "", found, no_directory)) {
        resolver_path = std::move(found);
        return true;
      }
    }
  }
  if (listing) {
    report_missing_runtime_under_policy(policy, searched);
    return false;
  }
  report_missing_runtime(app_directory, variable_name, global_location);
  return false;
}

}  // namespace tarvin
