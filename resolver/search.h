// The resolver search. The first step that yields a root wins, and there is no fallback once a
// root is chosen, except past a runtime directory without host/fxr:
//   1. the application directory itself holds libmerrow.so (self-contained layout; in secure
//      execution only when the whole path of the library is trusted, see platform/trust.h);
//   2. the runtime directory that the publisher recorded, relative to the copy's own directory,
//      counts when its host/fxr exists; otherwise the search goes on (in secure execution it also
//      goes on unless the whole path from "/" down to the library is trusted);
//   3. VELMAR_ROOT_ARM, then VELMAR_ROOT, names an existing path;
//   4. the root registered under /etc/velmar, else /usr/share/velmar.
// Below a root from step 2, 3 or 4 the newest version directory of host/fxr holds the library
// (in secure execution, which ignores step 3, a library of step 4 whose path is not trusted ends
// the search with the missing-runtime message).
// Example: with VELMAR_ROOT=/opt/v and /opt/v/host/fxr/{5.0.17,6.0.16}, the result is root
// /opt/v and library /opt/v/host/fxr/6.0.16/libmerrow.so. A root from step 3 or 4 without
// host/fxr ends the search with the missing-runtime message.
//
// The publisher's policy (copy/search_policy.h) names the steps a copy may take; a step it leaves
// out reads nothing, not even its variables. A copy bound with "app,runtime-dir" and the runtime
// directory ../runtime, installed as /opt/a/bin/a, looks in /opt/a/bin/ and /opt/a/runtime and
// nowhere else, whatever the environment or /etc/velmar say. Step 2 is taken only with a runtime
// directory, so a copy without a policy takes steps 1, 3 and 4.
#pragma once

#include <string>

#include "copy/search_policy.h"

namespace tarvin {

// True with runtime_root and resolver_path set when a resolver library file was found under the
// policy; otherwise the failure has been reported and resolver_path is untouched. app_directory
// and copy_directory end in "/"; the runtime directory is joined to copy_directory.
bool locate_resolver(const std::string& app_directory, const std::string& copy_directory,
                     const search_policy& policy, std::string& runtime_root, std::string& resolver_path);

// The folder of version directories below a root, as the search probes it: /R => /R/host/fxr;
// /R/ => /R/host/fxr; "" => host/fxr.
std::string fxr_directory(const std::string& root);

// Step 1: true with resolver_path set when app_directory (not empty) holds libmerrow.so. In
// secure execution the library's whole path must be trusted (examine_trust); otherwise a verbose
// line names what is not and the result is false. resolver_path is untouched when false.
bool find_beside_application(const std::string& app_directory, std::string& resolver_path);

// VELMAR_ROOT_ARM, then VELMAR_ROOT: true when one names an existing path, root then being its
// canonical form. name is left as the last variable tried.
bool read_root_variables(std::string& name, std::string& root);

// True when the variable is set, not empty and resolves; directory is then canonical. A value
// that does not resolve prints a verbose line and gives false with directory empty. In secure
// execution a set variable is ignored: false, directory empty, and a verbose line saying so.
bool read_directory_variable(const char* name, std::string& directory);

}  // namespace tarvin
