#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

struct read_result {
  std::vector<std::string> lines;
  bool exceeded = false;
};

// Every line of content as a reader with the given limit (nullopt: the default) delivers them.
read_result read_lines(const std::string& content, std::optional<std::size_t> limit) {
  const scratch_dir dir;
  write_file(dir / "file", content);
  const unique_fd file(open_for_reading((dir / "file").c_str()));
  EXPECT_TRUE(file);
  line_reader reader = limit ? line_reader(file.get(), *limit) : line_reader(file.get());
  read_result result;
  std::string line = "left over";
  while (reader.next(line)) result.lines.push_back(line);
  EXPECT_EQ(line, "");
  result.exceeded = reader.exceeded();
  return result;
}

// The limit is probed at, one below and one above, for a line that ends in a newline and for
// one that ends the file; lines that end within the limit are delivered before the one that
// does not.
TEST(LineReader, DeliversOnlyLinesThatEndWithinTheLimit) {
  struct row {
    std::string content;
    std::size_t limit;
    std::vector<std::string> lines;
    bool exceeded;
  };
  const std::string seven = "1234567";
  const std::vector<row> rows = {
      {seven + "\n", 9, {seven}, false},
      {seven + "\n", 8, {seven}, false},
      {seven + "\n", 7, {}, true},
      {seven, 8, {seven}, false},
      {seven, 7, {seven}, false},
      {seven, 6, {}, true},
      {"ab\ncd\n" + seven, 13, {"ab", "cd", seven}, false},
      {"ab\ncd\n" + seven, 12, {"ab", "cd"}, true},
      {"ab\ncd\n" + seven + "\nef\n", 14, {"ab", "cd", seven}, true},
      {"", 0, {}, false},
      {"\n", 0, {}, true},
      {"\n", 1, {""}, false},
      // Far beyond one read of the reader's buffer.
      {std::string(5000, 'x') + "\nnext\n", 5001, {std::string(5000, 'x')}, true},
      {std::string(5000, 'x') + "\nnext\n", 5000, {}, true},
      {std::string(5000, 'x') + "\nnext\n", 5006, {std::string(5000, 'x'), "next"}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("content of " + std::to_string(r.content.size()) + " bytes \"" + r.content.substr(0, 20) +
                 "\", limit " + std::to_string(r.limit));
    const read_result result = read_lines(r.content, r.limit);
    EXPECT_EQ(result.lines, r.lines);
    EXPECT_EQ(result.exceeded, r.exceeded);
  }
}

TEST(LineReader, ReadsUpToTheConfigurationLimitByDefault) {
  const std::string line(config_read_limit - 1, 'x');
  EXPECT_EQ(read_lines(line + "\n", std::nullopt).lines, std::vector<std::string>{line});
  EXPECT_TRUE(read_lines(line + "x\n", std::nullopt).exceeded);
}

}  // namespace
}  // namespace tarvin

namespace tarvin {
namespace {

using namespace tarvin::test;

// With standard descriptors closed (the parent's doing) and nothing to stand in for them, a file
// of the launcher's must never take their numbers: it would become "standard error".
TEST(OpenPath, NeverGivesAStandardDescriptor) {
  const scratch_dir dir;
  write_file(dir / "file", "x");
  const child_run run = run_in_child([&] {
    close(0);
    close(1);
    close(2);
    std::string seen;
    for (const int flags : {O_RDONLY | O_CLOEXEC, O_RDONLY}) {
      const int fd = open_path((dir / "file").c_str(), flags);
      const int cloexec = fcntl(fd, F_GETFD);
      seen += std::to_string(fd >= 3) + ((cloexec & FD_CLOEXEC) != 0 ? "c " : "i ");
    }
    const int missing = open_path((dir / "missing").c_str(), O_RDONLY);
    seen += std::to_string(missing) + " " + std::to_string(errno == ENOENT) + " ";
    seen += std::to_string(open_lowest((dir / "file").c_str(), O_RDONLY));
    return seen;
  });
  ASSERT_TRUE(run.clean_exit);
  // The descriptor moved up keeps close-on-exec as asked; a failure keeps its errno; only
  // open_lowest fills the lowest free number.
  EXPECT_EQ(run.result, "1c 1i -1 1 0");
}

}  // namespace
}  // namespace tarvin
