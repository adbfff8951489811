// The resolver search. The first step that yields a root wins, and there is no fallback once a
// root is chosen:
//   1. the application directory itself holds libmerrow.so (self-contained layout; in secure
//      execution only when nobody but root or the effective user can have written either);
//   2. VELMAR_ROOT_ARM, then VELMAR_ROOT, names an existing path;
//   3. the root registered under /etc/velmar, else /usr/share/velmar.
// Below a root from step 2 or 3 the newest version directory of host/fxr holds the library.
// Example: with VELMAR_ROOT=/opt/v and /opt/v/host/fxr/{5.0.17,6.0.16}, the result is root
// /opt/v and library /opt/v/host/fxr/6.0.16/libmerrow.so. A root without host/fxr ends the
// search with the missing-runtime message.
#pragma once

#include <string>

namespace tarvin {

// True with runtime_root and resolver_path set when a resolver library file was found;
// otherwise the failure has been reported and resolver_path is untouched.
bool locate_resolver(const std::string& app_directory, std::string& runtime_root, std::string& resolver_path);

// The folder of version directories below a root, as the search probes it: /R => /R/host/fxr;
// /R/ => /R/host/fxr; "" => host/fxr.
std::string fxr_directory(const std::string& root);

// Step 1: true with resolver_path set when app_directory (not empty) holds libmerrow.so. In
// secure execution the library and the directory must both be privately owned
// (is_privately_owned); otherwise a verbose line says why it is passed over and the result is
// false. resolver_path is untouched when false.
bool find_beside_application(const std::string& app_directory, std::string& resolver_path);

// VELMAR_ROOT_ARM, then VELMAR_ROOT: true when one names an existing path, root then being its
// canonical form. name is left as the last variable tried.
bool read_root_variables(std::string& name, std::string& root);

// True when the variable is set, not empty and resolves; directory is then canonical. A value
// that does not resolve prints a verbose line and gives false with directory empty. In secure
// execution a set variable is ignored: false, directory empty, and a verbose line saying so.
bool read_directory_variable(const std::string& name, std::string& directory);

}  // namespace tarvin
