// Machine-wide runtime roots: one registered in an install-location file under /etc/velmar
// (install_location_arm first, then install_location), else the default root
// /usr/share/velmar. A test-only marker in the executable, when switched on, lets three
// variables replace the registered location, the configuration directory and the default root.
#pragma once

#include <string>

namespace tarvin {

// With the test-only marker switched on, read_env(name, value); otherwise false and value
// untouched. The shipped launcher never switches it on. In secure execution false too, value
// untouched, and the first call traces which of the three test-only variables are set.
bool read_test_override(const char* name, std::string& value);

// "/etc/velmar", or _VELMAR_TEST_INSTALL_LOCATION_PATH when overrides are on.
std::string install_config_dir();

// The first line of the file at path, without its newline and untrimmed, cut at its first NUL,
// into location; true when that is not empty: /R\n => /R; /R\0junk\n => /R; \0x\n/R\n => "" (a
// warning); R\n => "" (a warning: a relative location is refused). A FIFO, a device, or a first
// line that does not end within config_read_limit bytes gives false with a warning. file_present
// is false only when the file does not exist.
bool read_install_location_file(const std::string& path, bool& file_present, std::string& location);

// The registered root: install_location_arm, else (only when that file is absent)
// install_location. False with location empty when neither registers one.
bool read_self_registered_location(std::string& location);

// "/usr/share/velmar", or _VELMAR_TEST_DEFAULT_INSTALL_PATH when overrides are on; always true.
bool default_root_dir(std::string& location);

}  // namespace tarvin
