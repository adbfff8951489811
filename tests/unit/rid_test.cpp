#include "platform/rid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace tarvin {
namespace {

using namespace std::string_literals;
using namespace tarvin::test;

// Writes content as a release file in a directory of its own and reads it back.
std::string rid_of_release_file(const std::string& content) {
  const scratch_dir dir;
  const std::string path = dir / "os-release";
  write_file(path, content);
  return os_release_rid_from(path.c_str());
}

// Shows control bytes, so that a stray '\r' or NUL is visible in a failure message.
std::string visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

struct release_row {
  std::string content;
  std::string expected;  // the machine identifier is this plus "-<arch>", or the fallback when empty
};

void expect_rows(const std::vector<release_row>& rows) {
  for (const release_row& r : rows) {
    SCOPED_TRACE("release file \"" + visible(r.content.substr(0, 80)) + "\"");
    EXPECT_EQ(visible(rid_of_release_file(r.content)), visible(r.expected));
  }
}

TEST(OsReleaseRid, KnownDistributions) {
  expect_rows({
      {"ID=ubuntu\nVERSION_ID=\"20.04\"\n", "ubuntu.20.04"},
      {"ID=\"rhel\"\nVERSION_ID=\"8.4\"\n", "rhel.8"},
      {"ID=\"rhel\"\nVERSION_ID=\"8\"\n", "rhel.8"},
      {"ID=alpine\nVERSION_ID=3.14.2\n", "alpine.3.14"},
      {"ID=alpine\nVERSION_ID=3\n", "alpine.3"},
      {"ID=\"rocky\"\nVERSION_ID=\"8.5\"\n", "rocky.8"},
      {"ID=RHEL\nVERSION_ID=8.4\n", "RHEL.8.4"},
      {"ID='ol'\nVERSION_ID=\"8.6\"\n", "ol.8.6"},
      {"ID=debian\n", "debian"},
      {"VERSION_ID=11\n", ".11"},
      {"VERSION_ID=2\nID=x\n", "x.2"},
      {"ID=a\nID=b\nVERSION_ID=1\n", "a.1"},
      {"ID_LIKE=debian\nID=y\n", "y"},
      {" ID=x\nVERSION_ID=1\n", ".1"},
      {"ID=\n", ""},
      {"", ""},
  });
}

TEST(OsReleaseRid, KeysCountOnlyAtTheStartOfALineSpelledExactly) {
  expect_rows({
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\nHOME_URL=x\n", "debian.12"},
      {"id=x\nVERSION_ID=1\n", ".1"},
      {"ID =x\nVERSION_ID=1\n", ".1"},
      {"\tID=x\n", ""},
      {"# ID=x\n", ""},
      {"VERSION_ID =1\nID=x\n", "x"},
      {"version_id=1\nID=x\n", "x"},
      {"VERSION=12\nVERSION_ID_EXTRA=3\nID=x\n", "x"},
      {"VERSION_ID=1\nVERSION_ID=2\nID=x\nID=y\n", "x.1"},
      {"ID=x y\t\n", "x y\t"},
      {"PRETTY_NAME=a\n\n\nID=x\n", "x"},
  });
}

TEST(OsReleaseRid, QuotesOfBothKindsGoWhereverTheyStand) {
  expect_rows({
      {"ID=a\"b'c\nVERSION_ID='1'\"\n", "abc.1"},
      {"ID=\"\"\n", ""},
      {"ID=''\nVERSION_ID=\"\"\n", "."},
      {"VERSION_ID=\"\"\n", "."},
      {"ID=`x`\n", "`x`"},
  });
}

TEST(OsReleaseRid, ReleaseCutsAreCaseSensitiveAndExclusive) {
  expect_rows({
      {"ID=rhel\nVERSION_ID=8.4.1\n", "rhel.8"},
      {"ID=rhel\nVERSION_ID=\n", "rhel."},
      {"ID=rhelx\nVERSION_ID=8.4\n", "rhelx.8.4"},
      {"ID=Rhel\nVERSION_ID=8.4\n", "Rhel.8.4"},
      {"ID=alpine\nVERSION_ID=3.14\n", "alpine.3.14"},
      {"ID=alpine\nVERSION_ID=3.14.2.1\n", "alpine.3.14"},
      {"ID=alpine\nVERSION_ID=\n", "alpine."},
      {"ID=alpinex\nVERSION_ID=3.14.2\n", "alpinex.3.14.2"},
      {"ID=rocky\nVERSION_ID=8\n", "rocky.8"},
      {"ID=rocky\nVERSION_ID=9.1.2\n", "rocky.9"},
      {"ID=ROCKY\nVERSION_ID=8.5\n", "ROCKY.8.5"},
      {"ID=fedora\nVERSION_ID=38.1.2\n", "fedora.38.1.2"},
      // The search for the cutting "." starts right after the prefix's own ".".
      {"ID=rhel\nVERSION_ID=.4\n", "rhel."},
      {"ID=rocky\nVERSION_ID=.5\n", "rocky."},
      {"ID=alpine\nVERSION_ID=.3.14\n", "alpine..3"},
      {"ID=alpine\nVERSION_ID=3..14\n", "alpine.3."},
      // Without an ID the text begins with ".", so no cut applies.
      {"VERSION_ID=8.4\n", ".8.4"},
      // Quotes go before the cuts look at the prefix.
      {"ID=\"rhel\"\nVERSION_ID='9.2'\n", "rhel.9"},
  });
}

TEST(OsReleaseRid, LinesKeepEverythingButTheirNewline) {
  expect_rows({
      // This implementation examines a last line that has no newline after it.
      {"ID=x\nVERSION_ID=1", "x.1"},
      {"VERSION_ID=1\nID=x", "x.1"},
      {"ID=x", "x"},
      {"ID=ubuntu\r\nVERSION_ID=\"20.04\"\r\n", "ubuntu\r.20.04\r"},
      // The carriage return stays, so "rhel\r" is not "rhel." and nothing is cut.
      {"ID=rhel\r\nVERSION_ID=8.4\r\n", "rhel\r.8.4\r"},
      {"ID=ab\0cd\nVERSION_ID=1\n"s, "ab\0cd.1"s},
      // A NUL ends neither the line nor the file.
      {"ID=x\0\nVERSION_ID=1\n"s, "x\0.1"s},
      {"NAME=a\0ID=evil\nID=x\n"s, "x"},
      {"\0ID=evil\nID=x\n"s, "x"},
  });
}

// The long line is a comment holding "ID=evil" at every offset modulo 7, so a reader that hands
// back a long line in fixed-size pieces would see one of them start a line.
std::string long_comment_line() {
  std::string line = "#";
  while (line.size() < (1u << 20)) line += "ID=evil";
  return line + "\n";
}

TEST(OsReleaseRid, OneMebibyteLines) {
  const std::string value(1u << 20, 'a');
  expect_rows({
      {long_comment_line() + "ID=real\nVERSION_ID=1\n", "real.1"},
      {"ID=" + value + "\nVERSION_ID=1\n", value + ".1"},
      {"VERSION_ID=" + value + "\n" + long_comment_line() + "ID=x\n", "x." + value},
  });
}

TEST(OsReleaseRid, NoFileOrADirectoryGivesNothing) {
  const scratch_dir dir;
  EXPECT_EQ(os_release_rid_from((dir / "missing").c_str()), "");
  EXPECT_EQ(os_release_rid_from(dir.path().c_str()), "");
  EXPECT_EQ(os_release_rid_from((dir / "missing/os-release").c_str()), "");
}

// A device or a FIFO is never read, so neither the endless zeros nor a writer that is not there
// can hold the launch; a link to one counts as the one.
TEST(OsReleaseRid, AFifoOrADeviceGivesNothing) {
  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  for (const std::string& path : {dir / "fifo", dir / "zero", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(os_release_rid_from(path.c_str()), "");
  }
}

TEST(RemoveQuotes, RemovesBothKindsAnywhere) {
  struct row {
    std::string text;
    std::string expected;
  };
  const std::vector<row> rows = {
      {"", ""},          {"\"20.04\"", "20.04"},     {"'ol'", "ol"},         {"a\"'b'\"c", "abc"},
      {"\"\"''\"'", ""}, {"no quotes", "no quotes"}, {"`x` \\\"", "`x` \\"}, {"a\0\"b'"s, "a\0b"s},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text \"" + visible(r.text) + "\"");
    EXPECT_EQ(remove_quotes(r.text), r.expected);
  }
}

TEST(ArchName, IsTheTargetsArchitectureName) { EXPECT_STREQ(arch_name(), TARVIN_TEST_ARCH_NAME); }

// machine_rid run in a child with VELMAR_RUNTIME_ID unset or set as given; the out text starts
// with old content, which must never survive.
std::string machine_rid_in_child(const std::optional<std::string>& given, bool use_fallback) {
  const child_run run = run_in_child([&] {
    put_env("VELMAR_RUNTIME_ID", given);
    std::string out = "old content";
    machine_rid(out, use_fallback);
    return out;
  });
  EXPECT_TRUE(run.clean_exit);
  EXPECT_EQ(run.err, "");
  return run.result;
}

TEST(MachineRid, AGivenIdentifierIsTakenExactlyAsSet) {
  for (const std::string given : {"ubuntu.20.04-x64", "x", " a&b c=d ", "RHEL.8.4", "linux-arm"}) {
    for (const bool use_fallback : {true, false}) {
      SCOPED_TRACE("VELMAR_RUNTIME_ID \"" + given + "\", fallback " + (use_fallback ? "on" : "off"));
      EXPECT_EQ(machine_rid_in_child(given, use_fallback), given);
    }
  }
}

// Runs body in a child that sees content as /etc/os-release, or no such file when nullopt,
// through a mount namespace of its own. The result is nullopt when the machine does not allow
// that (no privilege for namespaces or mounts).
std::optional<std::string> with_release_file(const std::optional<std::string>& content,
                                             const std::function<std::string()>& body) {
  const scratch_dir dir;
  const std::string fixture = dir / "os-release";
  const std::string empty_dir = dir / "etc";
  write_file(fixture, content.value_or(""));
  if (mkdir(empty_dir.c_str(), 0755) != 0) return std::nullopt;
  const child_run run = run_in_child([&] {
    // Without a file, an empty directory hides the whole of /etc.
    const bool mounted = content ? bind_in_private_namespace(fixture, "/etc/os-release")
                                 : bind_in_private_namespace(empty_dir, "/etc");
    if (!mounted) return std::string("unsupported");
    return "ran|" + body();
  });
  EXPECT_TRUE(run.clean_exit);
  EXPECT_EQ(run.err, "");
  if (run.result.rfind("ran|", 0) != 0) return std::nullopt;
  return run.result.substr(4);
}

TEST(MachineRid, KnownDistributionsWithAndWithoutFallback) {
  struct row {
    std::optional<std::string> content;  // nullopt: no release file
    std::string with_fallback;
    std::string without_fallback;
  };
  const std::string suffix = std::string("-") + TARVIN_TEST_ARCH_NAME;
  const std::vector<row> rows = {
      {"ID=ubuntu\nVERSION_ID=\"20.04\"\n", "ubuntu.20.04" + suffix, "ubuntu.20.04" + suffix},
      {"ID=\"rhel\"\nVERSION_ID=\"8.4\"\n", "rhel.8" + suffix, "rhel.8" + suffix},
      {"ID=\"rhel\"\nVERSION_ID=\"8\"\n", "rhel.8" + suffix, "rhel.8" + suffix},
      {"ID=alpine\nVERSION_ID=3.14.2\n", "alpine.3.14" + suffix, "alpine.3.14" + suffix},
      {"ID=alpine\nVERSION_ID=3\n", "alpine.3" + suffix, "alpine.3" + suffix},
      {"ID=\"rocky\"\nVERSION_ID=\"8.5\"\n", "rocky.8" + suffix, "rocky.8" + suffix},
      {"ID=RHEL\nVERSION_ID=8.4\n", "RHEL.8.4" + suffix, "RHEL.8.4" + suffix},
      {"ID='ol'\nVERSION_ID=\"8.6\"\n", "ol.8.6" + suffix, "ol.8.6" + suffix},
      {"ID=debian\n", "debian" + suffix, "debian" + suffix},
      {"VERSION_ID=11\n", ".11" + suffix, ".11" + suffix},
      {"VERSION_ID=2\nID=x\n", "x.2" + suffix, "x.2" + suffix},
      {"ID=a\nID=b\nVERSION_ID=1\n", "a.1" + suffix, "a.1" + suffix},
      {"ID_LIKE=debian\nID=y\n", "y" + suffix, "y" + suffix},
      {" ID=x\nVERSION_ID=1\n", ".1" + suffix, ".1" + suffix},
      {"ID=\n", "linux" + suffix, ""},
      {"", "linux" + suffix, ""},
      {std::nullopt, "linux" + suffix, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.content ? "release file \"" + visible(*r.content) + "\"" : "no release file");
    const std::optional<std::string> result = with_release_file(r.content, [] {
      unsetenv("VELMAR_RUNTIME_ID");
      std::string with = "old content";
      std::string without = "old content";
      machine_rid(with, true);
      machine_rid(without, false);
      return with + "|" + without;
    });
    if (!result) GTEST_SKIP() << "this machine gives no private mount namespace to replace /etc/os-release";
    EXPECT_EQ(*result, r.with_fallback + "|" + r.without_fallback);
  }
}

TEST(MachineRid, UnsetOrEmptyReadsThisMachinesReleaseFile) {
  // What the release file of the machine running the tests yields is not known here; the
  // composition on top of it is.
  const std::string os = os_release_rid();
  const std::string suffix = std::string("-") + TARVIN_TEST_ARCH_NAME;
  const std::string with_fallback = (os.empty() ? "linux" : os) + suffix;
  const std::string without_fallback = os.empty() ? "" : os + suffix;
  for (const std::optional<std::string>& given :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(given ? "VELMAR_RUNTIME_ID empty" : "VELMAR_RUNTIME_ID unset");
    EXPECT_EQ(machine_rid_in_child(given, true), with_fallback);
    EXPECT_EQ(machine_rid_in_child(given, false), without_fallback);
  }
}

TEST(OsReleaseRid, IsTheReleaseFileAtItsFixedPlace) {
  EXPECT_EQ(os_release_rid(), os_release_rid_from("/etc/os-release"));
}

}  // namespace
}  // namespace tarvin
