// The musl build's realpath (crt/musl_realpath.c), compiled here under another name, must
// answer every path as the C library of this tree does: glibc, whose answers the launcher's
// messages and decisions were made with. The glibc trees run this on the host's glibc and, under
// qemu-arm, on Debian 12's and 11's.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

extern "C" char* musl_build_realpath(const char* name, char* resolved);

namespace tarvin {
namespace {

using namespace tarvin::test;

// "/resolved/path", or "error " and the error's text: the same form for both implementations.
std::string answer(char* resolved, int error) {
  if (resolved == nullptr) return std::string("error ") + std::strerror(error);
  std::string text = resolved;
  std::free(resolved);
  return text;
}

std::string glibc_answer(const std::string& path) {
  errno = 0;
  char* resolved = realpath(path.c_str(), nullptr);
  return answer(resolved, errno);
}

std::string ours(const std::string& path) {
  errno = 0;
  char* resolved = musl_build_realpath(path.c_str(), nullptr);
  return answer(resolved, errno);
}

// Holds a file, directories, links of every kind (relative, absolute, to a file, to the parent,
// dangling, looping) and link chains of 40 and 41 links, one each side of glibc's limit.
class MuslRealpath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    write_file(dir / "file", "content");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "sub/inner").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (dir / "rel").c_str()), 0);
    ASSERT_EQ(symlink((dir / "sub/inner").c_str(), (dir / "abs").c_str()), 0);
    ASSERT_EQ(symlink("rel/inner", (dir / "chain").c_str()), 0);
    ASSERT_EQ(symlink("../file", (dir / "sub/up").c_str()), 0);
    ASSERT_EQ(symlink("..", (dir / "sub/parent").c_str()), 0);
    ASSERT_EQ(symlink("/", (dir / "root").c_str()), 0);
    ASSERT_EQ(symlink("file", (dir / "tofile").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
    ASSERT_EQ(symlink("self", (dir / "self").c_str()), 0);
    for (int i = 1; i <= 41; ++i)
      ASSERT_EQ(symlink(i == 1 ? "sub" : ("hop" + std::to_string(i - 1)).c_str(),
                        (dir / ("hop" + std::to_string(i))).c_str()),
                0);
  }

  std::string expand(std::string text) const {
    if (!text.empty() && text[0] == '@') text.replace(0, 1, dir.path());
    return text;
  }

  scratch_dir dir;
};

TEST_F(MuslRealpath, AnswersAbsolutePathsAsGlibcDoes) {
  std::string spelled_long = "@";
  while (spelled_long.size() < PATH_MAX + 100) spelled_long += "/.";
  const char* const cases[] = {
      // the root and plain directories
      "/", "//", "///", "/.", "/..", "/../..", "@", "@/", "@//sub///inner//", "@/sub/.", "@/sub/..",
      "@/sub/../file", "@/sub/inner/../../file",
      // a file, followed by more
      "@/file", "@/file/", "@/file/.", "@/file/..", "@/file/x",
      // missing names
      "@/missing", "@/missing/", "@/missing/..", "@/sub/missing/../inner",
      // links
      "@/rel", "@/rel/", "@/rel/inner", "@/rel/..", "@/abs", "@/abs/..", "@/chain", "@/chain/../..",
      "@/sub/up", "@/sub/up/", "@/sub/parent", "@/sub/parent/sub/parent/file", "@/root", "@/root/..",
      "@/tofile", "@/tofile/", "@/tofile/x",
      // links that lead nowhere, and the limit
      "@/dangling", "@/dangling/x", "@/loop-a", "@/loop-a/x", "@/self", "@/hop40", "@/hop40/inner", "@/hop41",
      "@/hop41/inner",
      // the kernel's own links, whose size says 0
      "/proc/self/exe", "/proc/self/cwd", "/proc/self/fd/0/"};
  for (const char* c : cases) {
    const std::string path = expand(c);
    SCOPED_TRACE(path);
    EXPECT_EQ(ours(path), glibc_answer(path));
  }
  const std::string long_cases[] = {
      expand(spelled_long),                  // longer than PATH_MAX, but resolves
      expand(spelled_long + "/missing"),     // longer than PATH_MAX and missing
      expand("@/" + std::string(300, 'n')),  // a component beyond NAME_MAX
      expand("@/" + std::string(300, '.')),  // likewise, all dots
      expand("@/sub" + std::string(PATH_MAX, '/') + "inner"),
  };
  for (const std::string& path : long_cases) {
    SCOPED_TRACE(path.substr(0, 80) + "... (" + std::to_string(path.size()) + " bytes)");
    EXPECT_EQ(ours(path), glibc_answer(path));
  }
}

TEST_F(MuslRealpath, AnswersRelativePathsFromTheWorkingDirectoryAsGlibcDoes) {
  const child_run run = run_in_child([&] {
    if (chdir((dir / "sub").c_str()) != 0) return std::string("chdir failed");
    std::string mismatches;
    for (const char* path : {".", "..", "inner", "./inner/..", "../file", "up", "parent/rel", "missing", "",
                             "../loop-a", "../hop41"}) {
      const std::string got = ours(path), expected = glibc_answer(path);
      if (got != expected) mismatches += std::string("'") + path + "': " + got + " != " + expected + "\n";
    }
    return mismatches;
  });
  ASSERT_TRUE(run.clean_exit) << run.err;
  EXPECT_EQ(run.result, "");
}

TEST_F(MuslRealpath, FillsACallersBufferOnlyWithAPathThatFits) {
  char buffer[PATH_MAX];
  ASSERT_EQ(musl_build_realpath(expand("@/chain/..").c_str(), buffer), buffer);
  EXPECT_STREQ(buffer, (dir / "sub").c_str());
  errno = 0;
  EXPECT_EQ(musl_build_realpath(nullptr, buffer), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace tarvin
