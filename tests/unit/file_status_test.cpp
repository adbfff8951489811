#include "platform/file_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// A regular file of known size, a directory, links to both, a dangling link and a loop of links.
class StatusTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    write_file(dir / "file", "seventeen bytes!\n");
    ASSERT_EQ(chmod((dir / "file").c_str(), 0640), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0751), 0);
    ASSERT_EQ(symlink("sub", (dir / "link-to-sub").c_str()), 0);
    ASSERT_EQ(symlink("file", (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
  }

  scratch_dir dir;
};

// What the C library's fstatat says of the same question, for the fields status_at gives.
std::string library_answer(int dir_fd, const char* path, int flags) {
  struct stat info;
  errno = 0;
  if (fstatat(dir_fd, path, &info, flags) != 0) return std::string("error ") + std::strerror(errno);
  return "mode " + std::to_string(info.st_mode) + " uid " + std::to_string(info.st_uid) + " size " +
         std::to_string(info.st_size);
}

std::string status_answer(int dir_fd, const char* path, int flags) {
  file_status status;
  errno = 0;
  if (!status_at(dir_fd, path, flags, status)) return std::string("error ") + std::strerror(errno);
  return "mode " + std::to_string(status.mode) + " uid " + std::to_string(status.uid) + " size " +
         std::to_string(status.size);
}

TEST_F(StatusTree, StatusAtAnswersAsFstatatDoes) {
  struct row {
    std::string name;  // below the scratch directory
    int flags;
  };
  const std::vector<row> rows = {
      {"file", 0},
      {"file", AT_SYMLINK_NOFOLLOW},
      {"sub", 0},
      {"link-to-file", 0},
      {"link-to-file", AT_SYMLINK_NOFOLLOW},
      {"link-to-sub", 0},
      {"link-to-sub", AT_SYMLINK_NOFOLLOW},
      {"dangling", 0},
      {"dangling", AT_SYMLINK_NOFOLLOW},
      {"loop-a", 0},
      {"missing", 0},
      {"file/below", 0},
      {"link-to-sub/..", 0},
  };
  for (const row& r : rows) {
    const std::string path = dir / r.name;
    SCOPED_TRACE("path \"" + path + "\", flags " + std::to_string(r.flags));
    EXPECT_EQ(status_answer(AT_FDCWD, path.c_str(), r.flags),
              library_answer(AT_FDCWD, path.c_str(), r.flags));
  }
  // A name relative to an open directory, as the directory listing asks.
  const int sub = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(sub, 0);
  for (const char* name : {"file", "link-to-sub", "dangling"}) {
    SCOPED_TRACE(std::string("relative name ") + name);
    EXPECT_EQ(status_answer(sub, name, 0), library_answer(sub, name, 0));
  }
  close(sub);
}

TEST_F(StatusTree, StatusAtAnswersForADescriptorAsFstatatDoes) {
  const int file = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  for (const int fd : {file, pipe_ends[0], pipe_ends[1]}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd));
    EXPECT_EQ(status_answer(fd, "", AT_EMPTY_PATH), library_answer(fd, "", AT_EMPTY_PATH));
  }
  close(file);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  // A closed descriptor: EBADF, which the standard descriptors' check relies on.
  EXPECT_EQ(status_answer(file, "", AT_EMPTY_PATH), std::string("error ") + std::strerror(EBADF));
  EXPECT_EQ(status_answer(file, "", AT_EMPTY_PATH), library_answer(file, "", AT_EMPTY_PATH));
}

// The canonical-path check keeps the directory of the last path it found canonical; the paths asked
// after it, in that directory or elsewhere, must come out as realpath has them all the same.
TEST_F(StatusTree, PathsResolvedOneAfterAnotherComeOutAsRealpathHasThem) {
  const std::vector<std::string> names = {
      "file",    "link-to-file", "file",   "sub", "link-to-sub",         "dangling", "file",
      "missing", "file/below",   "loop-a", "sub", "link-to-sub/../file", "file",
  };
  const child_run run = run_in_child([&] {
    std::string answers;
    for (const std::string& name : names) {
      std::string path = dir / name;
      int error = 0;
      const bool resolved = resolve_path(path, error);
      char* expected = realpath((dir / name).c_str(), nullptr);
      const bool resolves = expected != nullptr;
      const std::string wanted = resolves ? expected : "";
      std::free(expected);
      if (resolved != resolves || (resolved && path != wanted)) answers += name + " => " + path + "; ";
    }
    return answers;
  });
  ASSERT_TRUE(run.clean_exit);
  EXPECT_EQ(run.result, "");
}

}  // namespace
}  // namespace tarvin
