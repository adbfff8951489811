// Canonical paths as the launch and the search take them.
#pragma once

#include <string>

namespace tarvin {

// Replaces path by its canonical absolute form (resolve_path) and returns true. Otherwise returns
// false with path unchanged, printing "realpath(%s) failed: %s" unless the path simply does not
// exist (ENOENT): probing for a path that is not there is silent.
bool canonical_path(std::string& path);

}  // namespace tarvin
