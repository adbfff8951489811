/*
 * Checks the download link composed for a missing framework or runtime, and the three-line error
 * message that ends with such a link. The link depends on environment variables, so each case runs
 * in a child process that first calls quiet_environment, then the code under test, and hands the
 * text back as its result. The parent only compares, and no case can leave its settings to the
 * next.
 */
#include "product/links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/notices.h"
#include "platform/rid.h"
#include "support.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// What the code under test leaves in the standard output buffer counts as printed.
child_run run_flushed(const std::function<std::string()>& body) {
  return run_in_child(body, child_stdout::flushed);
}

// Tracing stays off and the runtime identifier is the given one (or the machine's when nullopt).
void quiet_environment(const std::optional<std::string>& rid) {
  // Call this inside the child: in the parent it would change the environment of later tests.
  // Trace lines would also upset the exact comparisons of error output.
  put_env("KESTRO_TRACE", std::nullopt);
  put_env("KESTRO_TRACEFILE", std::nullopt);
  put_env("KESTRO_TRACE_VERBOSITY", std::nullopt);
  put_env("VELMAR_RUNTIME_ID", rid);
}

// The text in double quotes, or null.
std::string quoted(const char* text) {
  // A std::string must not be built from a null pointer. The bare word without quotes also keeps
  // null apart from the text "null" in a trace.
  if (text == nullptr) return "null";
  std::string shown(1, '"');
  shown.append(text);
  shown.push_back('"');
  return shown;
}

const char base[] = "https://go.velmar.net/velmar-core-applaunch?";
const std::string arch = TARVIN_TEST_ARCH_NAME;

TEST(ComposeDownloadLink, NamesTheFrameworkOrTheMissingRuntime) {
  struct row {
    const char* name;
    const char* version;
    std::string expected_query;  // before "&arch="
  };
  // An empty string counts as null for the name and the version alike, and without a name the
  // version is dropped.
  const std::vector<row> rows = {
      {nullptr, nullptr, "missing_runtime=true"},
      {"Velmar.App", nullptr, "framework=Velmar.App"},
      {"Velmar.App", "", "framework=Velmar.App"},
      {"Velmar.App", "6.0.16", "framework=Velmar.App&framework_version=6.0.16"},
      // A version without a name is ignored.
      {nullptr, "6.0.16", "missing_runtime=true"},
      {"", "6.0.16", "missing_runtime=true"},
      {"", nullptr, "missing_runtime=true"},
      {"", "", "missing_runtime=true"},
      // Nothing is escaped.
      {"a b&c=d", "1 2?#", "framework=a b&c=d&framework_version=1 2?#"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("name " + quoted(r.name) + ", version " + quoted(r.version));
    const child_run run = run_flushed([&] {
      // A fixed identifier makes the end of the link the same for every row, whatever system runs
      // the test.
      quiet_environment("test.1-rid");
      return compose_download_link(r.name, r.version);
    });
    // Without a clean exit the result says nothing about the link, so the test stops here.
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, base + r.expected_query + "&arch=" + arch + "&rid=test.1-rid");
    EXPECT_EQ(run.err, "");
  }
}

TEST(ComposeDownloadLink, CarriesTheRuntimeIdentifierWithTheFallback) {
  const std::string os = os_release_rid();
  // The expected fallback is the release identifier, or "linux" when that is empty, then a dash
  // and the architecture: "debian.12" and "x64" would give "debian.12-x64".
  const std::string machine = (os.empty() ? "linux" : os) + "-" + arch;
  struct row {
    std::optional<std::string> rid;
    std::string expected;
  };
  // A set identifier goes into the link as it is, spaces and "&" included; an empty one counts as
  // unset.
  const std::vector<row> rows = {
      {"ubuntu.20.04-arm", "ubuntu.20.04-arm"},
      {" a b&rid=c ", " a b&rid=c "},
      {"", machine},
      {std::nullopt, machine},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.rid ? "VELMAR_RUNTIME_ID \"" + *r.rid + "\"" : "VELMAR_RUNTIME_ID unset");
    const child_run run = run_flushed([&] {
      quiet_environment(r.rid);
      return compose_download_link(nullptr, nullptr);
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, std::string(base) + "missing_runtime=true&arch=" + arch + "&rid=" + r.expected);
  }
}

TEST(ComposeDownloadLink, FallsBackToTheGenericIdentifierWithoutAReleaseFile) {
  // Must outlive the child, which mounts a directory from it over /etc.
  const scratch_dir dir;
  const std::string empty_dir = dir / "etc";
  ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
  const child_run run = run_flushed([&] {
    // An empty directory over /etc, in a mount namespace of this child's own, hides the file.
    if (!bind_in_private_namespace(empty_dir, "/etc")) return std::string("unsupported");
    quiet_environment(std::nullopt);
    return compose_download_link(nullptr, nullptr);
  });
  ASSERT_TRUE(run.clean_exit);
  // Looked at before the comparison, so a machine without such namespaces skips the test and does
  // not fail it.
  if (run.result == "unsupported")
    GTEST_SKIP() << "this machine gives no private mount namespace to hide /etc";
  EXPECT_EQ(run.result, std::string(base) + "missing_runtime=true&arch=" + arch + "&rid=linux-" + arch);
  EXPECT_EQ(run.err, "");
}

TEST(ReportNewerRuntimeNeeded, PrintsThreeErrorLinesEndingWithTheLink) {
  const std::string first =
      "  _ To run this application, you need to install a newer version of Velmar Core.";
  const std::string third =
      "  - https://go.velmar.net/velmar-core-applaunch?missing_runtime=true&arch=" + arch +
      "&rid=ubuntu.20.04-arm&tarvin_version=6.0.16";

  const child_run plain = run_flushed([] {
    quiet_environment("ubuntu.20.04-arm");
    report_newer_runtime_needed();
    return std::string();
  });
  ASSERT_TRUE(plain.clean_exit);
  // The second line is empty, hence the two line breaks in a row; the link's line ends in one too.
  EXPECT_EQ(plain.err, first + "\n\n" + third + "\n");
  EXPECT_EQ(plain.out, "");

  // Each line is one error message of its own.
  const child_run written = run_flushed([] {
    quiet_environment("ubuntu.20.04-arm");
    // Installed in the child only, so other tests keep the default writer.
    install_error_writer(recording_writer);
    report_newer_runtime_needed();
    return writer_log;
  });
  ASSERT_TRUE(written.clean_exit);
  // The log puts each message in brackets, and the empty pair is the blank middle line. The error
  // output stays empty because the installed writer takes the messages.
  EXPECT_EQ(written.result, "[" + first + "][][" + third + "]");
  EXPECT_EQ(written.err, "");
}

}  // namespace
}  // namespace tarvin
