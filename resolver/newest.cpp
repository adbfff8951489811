#include "resolver/newest.h"

#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "resolver/entry_points.h"
#include "trace/trace.h"
#include "version/version_number.h"

namespace tarvin {

bool find_newest_resolver(std::string fxr_dir, std::string& resolver_path) {
  trace_info("Reading fx resolver directory=[%s]", fxr_dir.c_str());
  std::vector<std::string> names;
  list_directories(fxr_dir, names);

  version_number newest;
  version_number candidate;
  for (const std::string& name : names) {
    trace_info("Considering fxr version=[%s]...", name.c_str());
    if (!version_number::parse(file_name_of(name), candidate, false)) continue;
    // Names that differ only in build metadata have equal precedence; the one that sorts last in
    // byte order wins, so the choice never depends on the order the file system lists them in.
    // Such names share everything before their build parts (a parsed text is its printed form),
    // so comparing those parts orders the whole names.
    const int order = newest.compare(candidate);
    if (order < 0 || (order == 0 && newest.build < candidate.build)) std::swap(newest, candidate);
  }

  if (newest == version_number()) {
    trace_error("A fatal error occurred, the folder [%s] does not contain any version-numbered child folders",
                fxr_dir.c_str());
    return false;
  }

  join_path(fxr_dir, newest.to_text().c_str());
  trace_info("Detected latest fxr version=[%s]...", fxr_dir.c_str());
  if (find_file_in(fxr_dir, resolver_file_name, resolver_path)) {
    trace_info("Resolved fxr [%s]...", resolver_path.c_str());
    return true;
  }
  trace_error("A fatal error occurred, the required library %s could not be found in [%s]",
              resolver_file_name, fxr_dir.c_str());
  return false;
}

}  // namespace tarvin
