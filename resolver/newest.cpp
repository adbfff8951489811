#include "resolver/newest.h"

#include <string_view>

#include "platform/fs.h"
#include "platform/path.h"
#include "resolver/entry_points.h"
#include "trace/trace.h"
#include "version/version_number.h"

namespace tarvin {
namespace {

// A view of the same part of a copy of the text it was cut from.
std::string_view moved_to(std::string_view part, const char* from, const std::string& copy) {
  if (part.empty()) return {};
  return {copy.data() + (part.data() - from), part.size()};
}

// The highest version listed so far. Its name is kept, since the listing reuses its buffer, and
// its parts are views of that copy; a name that is a version needs no other text. The version
// directory is then this name itself: a parsed text is its own printed form.
struct running_maximum {
  std::string name;
  version_view version;
  // Each name is parsed into the same value, which a successful parse fills whole: a fresh one for
  // each would be set up for every name of the folder, a copy of 40 bytes or more that some
  // targets make through memcpy.
  version_view candidate;

  void consider(const char* listed, std::size_t length) {
    const std::string_view text(listed, length);
    if (!version_view::parse(text, candidate, false)) return;
    // Names that differ only in build metadata have equal precedence; the one that sorts last in
    // byte order wins, so the choice never depends on the order the file system lists them in.
    // Such names share everything before their build parts, so comparing those parts orders the
    // whole names.
    const int order = version.compare(candidate);
    if (order > 0 || (order == 0 && version.build >= candidate.build)) return;
    assign_text(name, listed, length);
    version = candidate;
    version.pre_release = moved_to(candidate.pre_release, listed, name);
    version.build = moved_to(candidate.build, listed, name);
  }

  // Every parsed version is above the unset one, whose major number is -1.
  bool found() const { return version.major >= 0; }
};

}  // namespace

bool find_newest_resolver(std::string fxr_dir, std::string& resolver_path) {
  const bool tracing = trace_info_enabled();
  if (tracing) trace_info("Reading fx resolver directory=[%s]", fxr_dir.c_str());
  running_maximum newest;
  // Listed names hold no "/": each is its own file name.
  list_directories(fxr_dir, [&](const char* name, std::size_t length) {
    if (tracing) trace_info("Considering fxr version=[%s]...", name);
    newest.consider(name, length);
  });

  if (!newest.found()) {
    trace_error("A fatal error occurred, the folder [%s] does not contain any version-numbered child folders",
                fxr_dir.c_str());
    return false;
  }

  join_path(fxr_dir, newest.name);
  if (tracing) trace_info("Detected latest fxr version=[%s]...", fxr_dir.c_str());
  // The library's path is the version directory's own text with the name joined to it, in the room
  // the search reserved, rather than a copy of it; the name comes off again for the message.
  const std::size_t version_dir_length = fxr_dir.size();
  join_path(fxr_dir, resolver_file_name);
  if (path_exists(fxr_dir)) {
    resolver_path = std::move(fxr_dir);
    if (tracing) trace_info("Resolved fxr [%s]...", resolver_path.c_str());
    return true;
  }
  fxr_dir.resize(version_dir_length);
  trace_error("A fatal error occurred, the required library %s could not be found in [%s]",
              resolver_file_name, fxr_dir.c_str());
  return false;
}

}  // namespace tarvin
