// The newest resolver version below a runtime root's host/fxr.
#pragma once

#include <string>

namespace tarvin {

// Picks the subdirectory of fxr_dir whose name is the highest version (one pass, running
// maximum; names that are no version are skipped; among names of equal precedence, which differ
// only in build metadata, the one last in byte order wins: 6.0.16+b over 6.0.16+a and 6.0.16) and sets
// resolver_path to libmerrow.so in it. host/fxr/{5.0.17,6.0.16,6.0.2} => host/fxr/6.0.16/libmerrow.so. False
// after an error message when no name is a version or the chosen directory lacks the library (no lower
// version is tried); resolver_path is untouched.
bool find_newest_resolver(std::string fxr_dir, std::string& resolver_path);

}  // namespace tarvin
