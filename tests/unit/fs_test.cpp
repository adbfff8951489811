#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resolver/canonical.h"
#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// Holds a regular file, a directory with a subdirectory, links to both, a dangling link and a
// loop of links.
class FsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    write_file(dir / "file", "content");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "sub/inner").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (dir / "link-to-sub").c_str()), 0);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
  }

  // The text with a leading "@" standing for the scratch directory.
  std::string expand(std::string text) const {
    if (!text.empty() && text[0] == '@') text.replace(0, 1, dir.path());
    return text;
  }

  scratch_dir dir;
};

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST_F(FsTree, CanonicalPathResolvesOrPrintsTheRealpathFailure) {
  struct row {
    std::string input;  // "@" stands for the scratch directory
    bool resolves;
    std::string expected;  // the canonical path, or the errno whose message is printed (0: silent)
    int error = 0;
  };
  const std::vector<row> rows = {
      {"@/file", true, "@/file"},
      {"@/sub", true, "@/sub"},
      {"@/sub/", true, "@/sub"},
      {"@//sub//inner/", true, "@/sub/inner"},
      {"@/sub/./inner/../inner", true, "@/sub/inner"},
      {"@/link-to-sub", true, "@/sub"},
      {"@/link-to-sub/inner", true, "@/sub/inner"},
      {"@/link-to-file", true, "@/file"},
      {"/", true, "/"},
      {"//", true, "/"},
      // Longer than the kernel takes a path at once: resolved one component at a time all the same.
      {"@/sub" + repeated("/.", 2100) + "/inner", true, "@/sub/inner"},
      {"@/sub/inner/", true, "@/sub/inner"},
      {"@/link-to-sub/../file", true, "@/file"},
      // Read up to its first NUL, as the C library reads a path.
      {"@/sub" + std::string("\0/x", 3), true, "@/sub"},
      {"@/sub/inner" + std::string("\0", 1), true, "@/sub/inner"},
      // Probing for something that is not there is silent.
      {"@/missing", false, "", 0},
      {"@/missing/deeper", false, "", 0},
      {"@/dangling", false, "", 0},
      {"", false, "", 0},
      // Anything else is printed with the C library's text for the error.
      {"@/file/x", false, "", ENOTDIR},
      {"@/file/", false, "", ENOTDIR},
      {"@/link-to-file/x", false, "", ENOTDIR},
      {"@/loop-a", false, "", ELOOP},
  };
  for (const row& r : rows) {
    const std::string input = expand(r.input);
    SCOPED_TRACE("path \"" + input + "\"");
    const child_run run = run_in_child([&] {
      std::string path = input;
      const bool resolved = canonical_path(path);
      return std::string(resolved ? "true" : "false") + "|" + path;
    });
    ASSERT_TRUE(run.clean_exit);
    // A failure leaves the path as it was.
    EXPECT_EQ(run.result, r.resolves ? "true|" + expand(r.expected) : "false|" + input);
    const std::string message =
        r.error == 0 ? "" : "realpath(" + input + ") failed: " + std::strerror(r.error) + "\n";
    EXPECT_EQ(run.err, message);
  }
}

// A path is checked against what it shares with the one resolved before it; whatever differs is
// examined afresh, a link named like a known directory and as long as it included.
TEST_F(FsTree, CanonicalPathExaminesWhatFollowsThePartSharedWithTheLastPath) {
  ASSERT_EQ(symlink("sub", (dir / "bus").c_str()), 0);
  ASSERT_EQ(symlink("inner", (dir / "sub/INNER").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "sub-link").c_str()), 0);
  struct row {
    std::string input;     // "@" stands for the scratch directory
    std::string expected;  // the canonical path, or "" for a failure
  };
  const std::vector<row> sequence = {
      {"@/sub/inner", "@/sub/inner"},      {"@/bus/inner", "@/sub/inner"}, {"@/sub/inner", "@/sub/inner"},
      {"@/sub-link/inner", "@/sub/inner"}, {"@/sub/inner", "@/sub/inner"}, {"@/sub/INNER", "@/sub/inner"},
      {"@/sub/inner/", "@/sub/inner"},     {"@/sub/missing", ""},          {"@/sub", "@/sub"},
      {"@/sub/INNER/..", "@/sub"},         {"@/file", "@/file"},           {"@/file/x", ""},
  };
  const child_run run = run_in_child([&] {
    std::string results;
    for (const row& r : sequence) {
      std::string path = expand(r.input);
      results += (canonical_path(path) ? path : std::string()) + "|";
    }
    return results;
  });
  ASSERT_TRUE(run.clean_exit);
  std::string expected;
  for (const row& r : sequence) expected += expand(r.expected) + "|";
  EXPECT_EQ(run.result, expected);
}

TEST_F(FsTree, CanonicalPathMakesRelativePathsAbsolute) {
  struct row {
    std::string input;
    std::string expected;  // relative to the scratch directory
  };
  const std::vector<row> rows = {
      {"sub", "/sub"}, {"./sub/inner/", "/sub/inner"}, {"link-to-sub/inner/..", "/sub"},
      {".", ""},       {"sub/../file", "/file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("path \"" + r.input + "\"");
    const child_run run = run_in_child([&] {
      if (chdir(dir.path().c_str()) != 0) return std::string("chdir failed");
      std::string path = r.input;
      const bool resolved = canonical_path(path);
      return std::string(resolved ? "true" : "false") + "|" + path;
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, "true|" + dir.path() + r.expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(FsTree, PathExistsFollowsLinks) {
  struct row {
    std::string name;
    bool expected;
  };
  const std::vector<row> rows = {
      {"file", true},        {"sub", true},          {"sub/inner/", true},
      {"link-to-sub", true}, {"link-to-file", true}, {"dangling", false},
      {"missing", false},    {"file/x", false},      {"loop-a", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(path_exists(dir / r.name), r.expected);
  }
  EXPECT_FALSE(path_exists(""));
  EXPECT_TRUE(path_exists("/"));
}

TEST_F(FsTree, FindFileInStoresTheJoinedPathOnlyWhenItExists) {
  struct row {
    std::string directory;  // "@" stands for the scratch directory
    std::string file_name;
    bool found;
    std::string expected;  // the out path afterwards
  };
  const std::vector<row> rows = {
      {"@", "file", true, "@/file"},
      {"@/", "file", true, "@/file"},
      {"@//", "file", true, "@//file"},
      {"@", "sub", true, "@/sub"},
      {"@", "link-to-file", true, "@/link-to-file"},
      {"@/link-to-sub", "inner", true, "@/link-to-sub/inner"},
      {"@/missing-dir", "@/file", true, "@/file"},
      {"@", "dangling", false, "untouched"},
      {"@", "missing", false, "untouched"},
      {"@/missing-dir", "file", false, "untouched"},
      {"@/file", "x", false, "untouched"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("directory \"" + r.directory + "\", file \"" + r.file_name + "\"");
    const child_run run = run_in_child([&] {
      std::string path = "untouched";
      const bool found = find_file_in(expand(r.directory), expand(r.file_name).c_str(), path);
      return std::string(found ? "true" : "false") + "|" + path;
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, std::string(r.found ? "true" : "false") + "|" + expand(r.expected));
    EXPECT_EQ(run.err, "");
  }
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What list_directories hands its visitor, in its order; each length must be the name's own.
std::vector<std::string> listed(const std::string& directory) {
  std::vector<std::string> names;
  list_directories(directory, [&](const char* name, std::size_t length) {
    EXPECT_EQ(length, std::strlen(name)) << name;
    names.emplace_back(name, length);
  });
  return names;
}

TEST(ListDirectories, TakesSubdirectoriesAndLinksToThemOnly) {
  const scratch_dir dir;
  ASSERT_EQ(mkdir((dir / "6.0.16").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / ".hidden").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "6.0.16/nested").c_str(), 0755), 0);
  write_file(dir / "regular", "x");
  ASSERT_EQ(symlink("6.0.16", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("regular", (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

  const std::vector<std::string> names = listed(dir.path());
  // Directory-stream order is the file system's; compare as a multiset so duplicates still show.
  EXPECT_EQ(sorted(names), (std::vector<std::string>{".hidden", "6.0.16", "link"}));
  EXPECT_EQ(sorted(listed(dir.path() + "/")), sorted(names));
}

TEST(ListDirectories, YieldsNothingSilentlyForWhatIsNotAnOpenableDirectory) {
  const scratch_dir dir;
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  write_file(dir / "regular", "x");
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  for (const std::string name : {"empty", "missing", "regular", "dangling"}) {
    SCOPED_TRACE(name);
    const child_run run = run_in_child([&] {
      std::string joined;
      for (const std::string& n : listed(dir / name)) joined += n + "|";
      return joined;
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, "");
    EXPECT_EQ(run.err, "");
  }
}

TEST(SelfExePath, IsTheCanonicalPathOfThisTestProgram) {
  char* expected = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(expected, nullptr) << std::strerror(errno);
  const std::string expected_path = expected;
  std::free(expected);

  std::string path = "previous content";
  ASSERT_TRUE(self_exe_path(path));
  EXPECT_EQ(path, expected_path);
  EXPECT_EQ(path.substr(path.rfind('/')), "/tarvin_unit_tests");
}

}  // namespace
}  // namespace tarvin
