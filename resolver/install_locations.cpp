#include "resolver/install_locations.h"

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/rid.h"
#include "platform/secure.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

// The test-only marker. Only its first byte is read, through a volatile access: test copies
// have that byte patched after linking, so its value must never be folded at compile time.
// The shipped text does not begin with the enabling letter.
constexpr char enabling_letter = 'T';
[[gnu::used]] volatile char test_only_marker[37] = "7cb4fe48-683b-47d1-83a0-2ec09ffa0547";

constexpr const char* globally_registered_variable = "_VELMAR_TEST_GLOBALLY_REGISTERED_PATH";
constexpr const char* install_location_variable = "_VELMAR_TEST_INSTALL_LOCATION_PATH";
constexpr const char* default_install_variable = "_VELMAR_TEST_DEFAULT_INSTALL_PATH";

void report_if_set(const char* name, std::string& scratch) {
  if (read_env(name, scratch)) trace_ignored_variable(name);
}

// A test copy made privileged must not let its caller move the roots either. The variables are
// reported together, once: the configuration directory is asked for more than once a launch. One
// call for each, rather than a loop over a table of their names, whose pointers every start would
// relocate.
void report_ignored_test_overrides() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::string ignored;
  report_if_set(globally_registered_variable, ignored);
  report_if_set(install_location_variable, ignored);
  report_if_set(default_install_variable, ignored);
}

}  // namespace

bool read_test_override(const char* name, std::string& value) {
  if (test_only_marker[0] != enabling_letter) return false;
  if (!secure_execution()) return read_env(name, value);
  report_ignored_test_overrides();
  return false;
}

std::string install_config_dir() {
  std::string dir;
  if (read_test_override(install_location_variable, dir)) return dir;
  return "/etc/velmar";
}

bool read_install_location_file(const std::string& path, bool& file_present, std::string& location) {
  file_present = true;
  const unique_fd file(open_for_reading(path.c_str()));
  if (!file) {
    const int error = errno;
    if (error == ENOENT) {
      trace_verbose("The install_location file ['%s'] does not exist - skipping.", path.c_str());
      file_present = false;
      return false;
    }
    trace_error("The install_location file ['%s'] failed to open: %s.", path.c_str(), std::strerror(error));
    return false;
  }

  // Opening did not block (it never waits for a FIFO's writer), but what a FIFO or a device
  // gives is nothing an administrator wrote down, and may never end.
  if (is_fifo_or_device(file.get())) {
    trace_warning("The install_location file ['%s'] is a FIFO or a device - ignoring it.", path.c_str());
    return false;
  }
  // Only the first line counts; nothing in it is trimmed.
  line_reader lines(file.get());
  lines.next(location);
  if (lines.exceeded()) {
    trace_warning(
        "The install_location file ['%s'] does not end its first line within %zu bytes - ignoring it.",
        path.c_str(), config_read_limit);
    return false;
  }
  // Every C call would see the location only up to its first NUL: that is all there is of it.
  const std::string::size_type nul = location.find('\0');
  if (nul != std::string::npos) location.erase(nul);
  if (location.empty()) {
    trace_warning("Did not find any install location in '%s'.", path.c_str());
    return false;
  }
  // A location registered for the whole machine cannot mean "wherever the caller stands": read
  // against the working directory, it would let whoever starts a privileged copy choose its code.
  if (!is_absolute(location)) {
    trace_warning("The install_location file ['%s'] names the relative location '%s' - ignoring it.",
                  path.c_str(), location.c_str());
    location.clear();
    return false;
  }
  return true;
}

bool read_self_registered_location(std::string& location) {
  location.clear();
  if (read_test_override(globally_registered_variable, location)) return true;

  const std::string config_dir = install_config_dir();
  std::string arch_file = config_dir;
  join_path(arch_file, "install_location_");
  arch_file += lower_copy(arch_name());
  trace_verbose("Looking for architecture specific install_location file in '%s'.", arch_file.c_str());
  bool present = false;
  if (read_install_location_file(arch_file, present, location)) {
    trace_verbose("Using install location '%s'.", location.c_str());
    return true;
  }
  // A file that is there but unusable is a decision of the administrator's: the generic file
  // does not get to override it.
  if (present) {
    location.clear();
    return false;
  }

  std::string generic_file = config_dir;
  join_path(generic_file, "install_location");
  trace_verbose("Looking for install_location file in '%s'.", generic_file.c_str());
  if (read_install_location_file(generic_file, present, location)) {
    trace_verbose("Using install location '%s'.", location.c_str());
    return true;
  }
  location.clear();
  return false;
}

bool default_root_dir(std::string& location) {
  if (!read_test_override(default_install_variable, location)) assign_text(location, "/usr/share/velmar");
  return true;
}

}  // namespace tarvin
