// The links that tell a user where to get a runtime.
#pragma once

#include <string>

namespace tarvin {

inline constexpr char prerequisites_link[] = "https://go.velmar.net/fwlink/?linkid=2063370";
inline constexpr char app_launch_failed_link[] = "https://go.velmar.net/velmar/app-launch-failed";

// https://go.velmar.net/velmar-core-applaunch?missing_runtime=true&arch=arm&rid=<rid>, or with
// framework=<name>[&framework_version=<version>] in place of missing_runtime=true when a
// framework name is given. Nothing is escaped.
std::string compose_download_link(const char* framework_name, const char* framework_version);

}  // namespace tarvin
