// The templates installed beside tarvin-bind, one per target: <prefix>/lib/tarvin/<target>/tarvin,
// where <prefix>/bin holds the tool itself. A publisher names the target, never the path.
#pragma once

#include <string>

namespace tarvin::bind {

// Sets path to the template of target (a name that is_target_name accepts) found from the tool's
// own real path, and returns "", or returns why there is none: with the tool at
// /usr/bin/tarvin-bind, "linux-arm" => /usr/lib/tarvin/linux-arm/tarvin, if that is a file.
std::string installed_template(const std::string& target, std::string& path);

}  // namespace tarvin::bind
