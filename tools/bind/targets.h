// The templates installed beside tarvin-bind, one per target: <prefix>/lib/tarvin/<target>/tarvin,
// where <prefix>/bin holds the tool itself. A publisher names the target, never the path.
#pragma once

#include <string>
#include <vector>

namespace tarvin::bind {

struct installed_target {
  std::string name;  // linux-arm
  std::string path;  // <prefix>/lib/tarvin/linux-arm/tarvin
};

// Sets directory to <prefix>/lib/tarvin, found from the tool's own real path, and returns "", or
// returns why it cannot be found: with the tool at /usr/bin/tarvin-bind, /usr/lib/tarvin.
std::string template_directory(std::string& directory);

// The targets that --target accepts in directory, sorted by name: each a subdirectory whose name
// is a target name, spelled exactly so, holding a file tarvin that is an unbound template of that
// very target. Anything else there (a stray file, another target's template, a bound copy) is not
// one. A directory that cannot be read holds none.
std::vector<installed_target> installed_targets(const std::string& directory);

// Sets path to the template of target found from the tool's own real path, and returns "", or
// returns why there is none: with the tool at /usr/bin/tarvin-bind, "linux-arm" =>
// /usr/lib/tarvin/linux-arm/tarvin, if that is a file. The name is matched exactly, byte for
// byte, even on a file system that folds case.
std::string installed_template(const std::string& target, std::string& path);

// Why no template is installed for target, which may be any text: the same kind of reason,
// naming the installed targets, for "linux-armx" as for "Linux-arm" or "../x".
std::string unknown_target_reason(const std::string& target);

// Lists the installed targets, as "NAME: PATH" lines or, with json, one JSON object.
int run_targets(bool json);

}  // namespace tarvin::bind
