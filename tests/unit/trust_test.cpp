/*
 * Runs examine_trust on real directory trees and checks both the verdict and the component it
 * blames. Each table row gets a new tree, applies one change to it, and states which prefix of the
 * path should be reported. The finding carries that prefix as a length in characters, so the test
 * cuts the given path there and compares text. Rows change owners with lchown, hence the need for
 * root; the second test covers "/" and relative paths and runs as any user.
 */
#include "platform/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// Serves as both user and group id in lchown; it must differ from 0, or the foreign_owner rows
// would change nothing.
constexpr unsigned other_user = 65534;

// Each row changes a fresh tree of root's in its own scratch directory (itself root's, in root's
// sticky /tmp): a/b/file, the directories 0755 and the file 0644.
TEST(ExamineTrust, FindsTheFirstComponentOthersCouldChange) {
  // Owners other than oneself come from chown, and trusted_owner trusts root alone here.
  if (geteuid() != 0) GTEST_SKIP() << "building trees of other owners needs root";
  struct row {
    const char* what;
    std::function<void(const scratch_dir&)> change;
    std::string path;  // below the scratch directory
    path_trust trust;
    std::string found;  // the component named, below the scratch directory; "-" for the whole path
  };
  // ASSERT_EQ needs a void function, which the inner lambda is. A failure there returns from that
  // lambda alone, so the row still goes on to its checks.
  const auto mode = [](const char* name, mode_t bits) {
    return [=](const scratch_dir& d) { ASSERT_EQ(chmod((d / name).c_str(), bits), 0); };
  };
  const auto owner = [](const char* name) {
    return [=](const scratch_dir& d) { ASSERT_EQ(lchown((d / name).c_str(), other_user, other_user), 0); };
  };
  const auto unchanged = [](const scratch_dir&) {};
  // A link is reported even when root owns its target. When a lookup fails, the component named is
  // the one that could not be reached: for /a/b/file/x that is x, not the plain file before it.
  const std::vector<row> rows = {
      {"a file of root's", unchanged, "/a/b/file", path_trust::trusted, "-"},
      {"a directory, its trailing slash and doubled ones", unchanged, "//a//b/", path_trust::trusted, "-"},
      {"an ancestor of another user's", owner("a"), "/a/b/file", path_trust::foreign_owner, "/a"},
      {"the file of another user's", owner("a/b/file"), "/a/b/file", path_trust::foreign_owner, "/a/b/file"},
      {"a group-writable ancestor", mode("a", 0775), "/a/b/file", path_trust::group_writable, "/a"},
      {"an ancestor writable by others", mode("a/b", 0757), "/a/b/file", path_trust::others_writable, "/a/b"},
      {"a group-writable file", mode("a/b/file", 0664), "/a/b/file", path_trust::group_writable, "/a/b/file"},
      {"a sticky directory of root's open to all", mode("a", 01777), "/a/b/file", path_trust::trusted, "-"},
      {"a sticky directory of another user's",
       [&](const scratch_dir& d) {
         // The sticky bit does not excuse a foreign owner: the same 01777 passes in the row above,
         // where root still owns the directory.
         mode("a", 01777)(d);
         owner("a")(d);
       },
       "/a/b/file", path_trust::foreign_owner, "/a"},
      {"a link to a directory of root's",
       [](const scratch_dir& d) { ASSERT_EQ(symlink("a", (d / "l").c_str()), 0); }, "/l/b/file",
       path_trust::link, "/l"},
      {"a link to a file of root's",
       [](const scratch_dir& d) { ASSERT_EQ(symlink("file", (d / "a/b/l").c_str()), 0); }, "/a/b/l",
       path_trust::link, "/a/b/l"},
      {"a missing component", unchanged, "/a/missing/file", path_trust::unexamined, "/a/missing"},
      {"a file where a directory belongs", unchanged, "/a/b/file/x", path_trust::unexamined, "/a/b/file/x"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir tree;
    ASSERT_EQ(mkdir((tree / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree / "a/b").c_str(), 0755), 0);
    write_file(tree / "a/b/file", "");
    // The umask can affect the mode a new file gets, so chmod fixes it at exactly 0644 before the
    // row's change.
    ASSERT_EQ(chmod((tree / "a/b/file").c_str(), 0644), 0);
    r.change(tree);
    const std::string given = tree.path() + r.path;
    std::string path = given;
    const path_finding finding = examine_trust(path);
    EXPECT_EQ(path, given);
    EXPECT_EQ(finding.trust, r.trust);
    // With "/a" expected, the cut must drop "/b/file" and leave the scratch path plus "/a". With
    // "-", the length must reach the end of the path, trailing slash included.
    EXPECT_EQ(path.substr(0, finding.length), r.found == "-" ? path : tree.path() + r.found);
  }
}

TEST(ExamineTrust, TheRootAloneAndARelativePath) {
  std::string root = "/";
  const path_finding at_root = examine_trust(root);
  EXPECT_EQ(at_root.trust, path_trust::trusted);
  EXPECT_EQ(at_root.length, 1u);
  // The loop variable is a std::string by value, so each literal becomes a modifiable string for
  // the call. Length 0 means that no component is named.
  for (std::string relative : {"relative/path", ""}) {
    SCOPED_TRACE(relative);
    const path_finding finding = examine_trust(relative);
    EXPECT_EQ(finding.trust, path_trust::unexamined);
    EXPECT_EQ(finding.length, 0u);
  }
}

}  // namespace
}  // namespace tarvin
