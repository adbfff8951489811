/*
 * Checks the path helpers and the environment lookup against tables of inputs and expected
 * results. Helpers that turn one text into another share expect_text_rows, while the others bring
 * a row type and loop of their own. The paths are handled as plain text and need not exist. The
 * read_env cases run in child processes, because they change the environment, and report the
 * return value and the output string joined by a bar.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

struct text_row {
  std::string input;
  std::string expected;
};

// Checks fn(input) against expected for every row; a failure is traced as <label> "<input>".
void expect_text_rows(const std::string& label, const std::vector<text_row>& rows,
                      const std::function<std::string(const std::string&)>& fn) {
  // A failed EXPECT does not end the loop, so one run shows every row that is wrong.
  for (const text_row& r : rows) {
    SCOPED_TRACE(label + " \"" + r.input + "\"");
    EXPECT_EQ(fn(r.input), r.expected);
  }
}

TEST(JoinPath, AppendsOneSeparatorAndNormalisesNothing) {
  struct row {
    std::string path;
    std::string name;
    std::string expected;
  };
  // An empty path gets no separator, and one that already ends in a slash gets no second. A name
  // that starts with a slash replaces the path, while an empty name still adds the separator, so
  // "/x" becomes "/x/".
  const std::vector<row> rows = {
      {"", "a", "a"},
      {"/x", "a", "/x/a"},
      {"/x/", "a", "/x/a"},
      {"/x//", "a", "/x//a"},
      {"/x", "/y", "/y"},
      {"/x", "", "/x/"},
      {"", "", ""},
      {"", "/a", "/a"},
      {"/", "a", "/a"},
      {"//", "a", "//a"},
      {"a", "b", "a/b"},
      {"a//", "b", "a//b"},
      {"/x", "a//b/", "/x/a//b/"},
      {"/x", "./../y", "/x/./../y"},
      {"/x/..", ".", "/x/../."},
      {"/x", "//y", "//y"},
      {"relative/dir", "/", "/"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("path \"" + r.path + "\", name \"" + r.name + "\"");
    // join_path changes its first argument in place, so it works on a copy of the constant row.
    std::string path = r.path;
    join_path(path, r.name.c_str());
    EXPECT_EQ(path, r.expected);
  }
}

TEST(ParentDirectory, AlwaysEndsInOneSeparator) {
  // Each result can be worked out by dropping trailing slashes, then the last name, then the
  // slashes before it, and adding one slash: "/a//b//" goes through "/a//b", "/a//" and "/a" to
  // "/a/". Text without a slash left in it is kept whole, so "app" gives "app/" and not the
  // working directory.
  const std::vector<text_row> rows = {
      {"/opt/app/app", "/opt/app/"},
      {"/opt/app/", "/opt/"},
      {"/opt//app", "/opt/"},
      {"/usr", "/"},
      {"/", "/"},
      {"", "/"},
      {"app", "app/"},
      {"a/b", "a/"},
      {"//", "/"},
      {"///", "/"},
      {"a//", "a/"},
      {"/a//b//", "/a/"},
      {"//a", "/"},
      {"a//b", "a/"},
      {"a///b///", "a/"},
      {"/a/b/c", "/a/b/"},
      {"./x", "./"},
      {"../", "../"},
      {"/a/./b", "/a/./"},
  };
  expect_text_rows("path", rows, parent_directory);
}

TEST(FileNameOf, IsEverythingAfterTheLastSeparator) {
  // A trailing slash is not dropped first, unlike in parent_directory: "/a/b/" has an empty file
  // name, though its parent is "/a/".
  const std::vector<text_row> rows = {
      {"/a/b", "b"},
      {"/a/b/", ""},
      {"b", "b"},
      {"", ""},
      {"/", ""},
      {"//", ""},
      {"a/", ""},
      {"a//b", "b"},
      {"/a/.hidden", ".hidden"},
      {"/a/b.c.d", "b.c.d"},
      {"..", ".."},
  };
  expect_text_rows("path", rows, file_name_of);
}

TEST(IsAbsolute, LooksAtTheFirstByteOnly) {
  struct row {
    std::string path;
    bool expected;
  };
  const std::vector<row> rows = {
      {"", false},  {"/", true},    {"//x", true},  {"/a/b", true},
      {"a", false}, {" /a", false}, {"./a", false}, {"a/", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("path \"" + r.path + "\"");
    EXPECT_EQ(is_absolute(r.path), r.expected);
    // The same rows are tried as a C string, so both ways of calling must agree.
    EXPECT_EQ(is_absolute(r.path.c_str()), r.expected);
  }
}

TEST(LowerCopy, LowersOnlyAsciiCapitals) {
  // Bytes from 0x80 up must pass unchanged, whether they form a UTF-8 letter, such as C3 89, or
  // stand alone.
  const std::vector<text_row> rows = {
      {"ARM", "arm"},
      {"", ""},
      {"arm", "arm"},
      {"Velmar.App-6.0.16", "velmar.app-6.0.16"},
      // The bytes just outside A-Z on either side stay as they are.
      {"@AZ[", "@az["},
      {"`az{", "`az{"},
      {"\xC3\x89\xC9\xFF", "\xC3\x89\xC9\xFF"},
      {"\x7F\x80\t\n", "\x7F\x80\t\n"},
  };
  // The lambda bridges the types: the row helper passes a std::string, and lower_copy is given a C
  // string.
  expect_text_rows("text", rows, [](const std::string& text) { return lower_copy(text.c_str()); });
}

// read_env in a forked child, so that setting the variable leaks into no other test: "<result>|<value>",
// or nullopt when the child did not run to its end.
std::optional<std::string> read_env_in_child(const char* name, const std::optional<std::string>& value,
                                             const std::string& old_content) {
  const child_run run = run_in_child([&] {
    put_env(name, value);
    // Starts with old content, so a read_env that leaves its output alone when the variable is
    // missing would show up as "false|old content".
    std::string out = old_content;
    const bool found = read_env(name, out);
    return std::string(found ? "true" : "false") + "|" + out;
  });
  // nullopt equals no expected text, so a child that crashed fails its row.
  if (!run.clean_exit) return std::nullopt;
  return run.result;
}

TEST(ReadEnv, EmptyCountsAsUnsetAndTheOldValueIsAlwaysCleared) {
  struct row {
    std::optional<std::string> value;
    std::string expected;
  };
  // Only the empty value counts as unset; a single space is a value and comes back as it is.
  const std::vector<row> rows = {
      {std::nullopt, "false|"}, {"", "false|"}, {"x", "true|x"}, {" ", "true| "}, {"a=b c", "true|a=b c"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value ? "set to \"" + *r.value + "\"" : "unset");
    EXPECT_EQ(read_env_in_child("TARVIN_UNIT_READ_ENV", r.value, "old content"), r.expected);
  }
}

TEST(ReadEnv, MatchesTheWholeNameOnlyAndTakesItsFirstEntry) {
  struct row {
    std::vector<const char*> environment;
    std::string expected;
  };
  // A name that is longer, shorter or has a prefix must not match, nor may an entry without "=".
  // The value starts after the first "=", so "==x" after the name gives "=x".
  const std::vector<row> rows = {
      {{"TARVIN_UNIT_READ_ENVX=1", "TARVIN_UNIT_READ_EN=2", "XTARVIN_UNIT_READ_ENV=3"}, "false|"},
      {{"TARVIN_UNIT_READ_ENV"}, "false|"},
      {{"A=1", "TARVIN_UNIT_READ_ENV=first", "TARVIN_UNIT_READ_ENV=second"}, "true|first"},
      {{"TARVIN_UNIT_READ_ENV==x"}, "true|=x"},
      {{}, "false|"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.environment.size()) + " entries, first " +
                 (r.environment.empty() ? "none" : r.environment[0]));
    const child_run run = run_in_child([&] {
      std::vector<char*> environment;
      // The entries are string literals, so the cast is sound only as long as nothing writes
      // through these pointers.
      for (const char* entry : r.environment) environment.push_back(const_cast<char*>(entry));
      // An environment array ends with a null pointer; for the row without entries it is the only
      // element.
      environment.push_back(nullptr);
      // The array is not copied here, so the vector stays in scope until read_env has returned.
      set_environment(environment.data());
      std::string out = "old content";
      const bool found = read_env("TARVIN_UNIT_READ_ENV", out);
      return std::string(found ? "true" : "false") + "|" + out;
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, r.expected);
  }
}

}  // namespace
}  // namespace tarvin
