// Whether a whole path is beyond the reach of everyone a privileged process does not trust. A
// check of the last component alone is not enough: whoever may rename a directory anywhere above
// it can swap in a tree of their own between the check and the use, and a check that follows
// links looks at one file while the use may meet another.
#pragma once

#include <cstddef>
#include <string>

namespace tarvin {

enum class path_trust : unsigned char {
  trusted,
  foreign_owner,    // owned by someone trusted_owner does not trust
  group_writable,   // writable by its group, and not a sticky directory of root's
  others_writable,  // writable by others, and not a sticky directory of root's
  link,             // a symbolic link, which the walk does not follow
  unexamined,       // missing, below something that is no directory, or closed to the process
};

struct path_finding {
  path_trust trust = path_trust::trusted;
  // The component found: path.substr(0, length) names it; the whole path when trusted.
  std::size_t length = 0;
};

// Walks the absolute path from "/" down, judging each component by its status without following
// a link (fstatat with AT_SYMLINK_NOFOLLOW of each prefix in turn), and stops at the first one that
// is not trusted. A component is trusted when it is not a link, its owner is trusted
// (trusted_owner) and neither its group nor others may write it; a sticky directory of root's
// (/tmp) may be writable by all, since nobody else can rename or remove what others own in it.
// With every component trusted, nobody else can change what the path leads to. A trailing "/" and
// repeated slashes are ignored. The path is cut into its prefixes in place and given back
// unchanged. Prints nothing.
// "/opt/a/bin/libmerrow.so" with /opt/a owned by a user => {foreign_owner, 6} ("/opt/a");
// "/" => {trusted, 1}; "relative" => {unexamined, 0}.
path_finding examine_trust(std::string& path);

}  // namespace tarvin
