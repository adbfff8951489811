#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// The trace state is process-wide and can be switched on only once, so every test that switches it
// does so in run_in_child, whose child flushes nothing itself.

const char time_pattern[] =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} (GMT|UTC)";

// The line trace_setup writes carries the time; it reads as "<enabled>" in expected texts.
std::string normalise_enabled_line(const std::string& text) {
  static const std::regex enabled_line(std::string("^Tracing enabled @ ") + time_pattern + "$");
  std::string result;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    const bool complete = end != std::string::npos;
    if (!complete) end = text.size();
    const std::string line = text.substr(start, end - start);
    result += std::regex_match(line, enabled_line) ? "<enabled>" : line;
    if (complete) result += '\n';
    start = end + 1;
  }
  return result;
}

std::string lines(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& line : list) text += line + "\n";
  return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A second error writer that drops what it is given.
void other_writer(const char*) {}

const std::string enabled = "<enabled>";
const std::string warning_line = "warning 2";
const std::string info_line = "info 3";
const std::string verbose_line = "verbose 4";
const std::string error_line = "error always";

struct setup_row {
  std::string name;
  std::optional<std::string> trace;       // KESTRO_TRACE
  std::optional<std::string> verbosity;   // KESTRO_TRACE_VERBOSITY
  std::optional<std::string> trace_file;  // KESTRO_TRACEFILE; "@" stands for the scratch directory
  bool is_enabled;
  std::vector<std::string> err;
  // The file @/trace.log afterwards; nullopt when it must not exist.
  std::optional<std::vector<std::string>> file = std::nullopt;
  std::string existing = {};              // what @/trace.log holds beforehand, when not empty
  bool writer = false;                    // whether an error writer is installed before trace_setup
  std::vector<std::string> written = {};  // what the writer is given
};

// trace_setup under the row's environment, then one line of each level and one error.
void check_setup_rows(const std::vector<setup_row>& rows) {
  for (const setup_row& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    const std::string trace_log = dir / "trace.log";
    if (!r.existing.empty()) write_file(trace_log, r.existing);
    const auto expand = [&](const std::string& text) { return replace_all(text, "@", dir.path()); };

    const child_run run = run_in_child([&] {
      put_env("KESTRO_TRACE", r.trace);
      put_env("KESTRO_TRACE_VERBOSITY", r.verbosity);
      put_env("KESTRO_TRACEFILE",
              r.trace_file ? std::optional<std::string>(expand(*r.trace_file)) : std::nullopt);
      if (r.writer) install_error_writer(recording_writer);
      trace_setup();
      trace_warning("warning %d", 2);
      trace_info("info %s", "3");
      trace_verbose("verbose %c", '4');
      trace_error("error %s", "always");
      return std::string(trace_is_enabled() ? "on" : "off") + "|" + writer_log;
    });
    ASSERT_TRUE(run.clean_exit);

    std::string written;
    for (const std::string& message : r.written) {
      written += '[';
      written += expand(message);
      written += ']';
    }
    EXPECT_EQ(run.result, std::string(r.is_enabled ? "on" : "off") + "|" + written);
    std::vector<std::string> err;
    for (const std::string& line : r.err) err.push_back(expand(line));
    EXPECT_EQ(normalise_enabled_line(run.err), lines(err));
    EXPECT_EQ(run.out, "");
    if (r.file) {
      EXPECT_EQ(normalise_enabled_line(read_file(trace_log)), r.existing + lines(*r.file));
    } else {
      EXPECT_FALSE(file_exists(trace_log));
    }
  }
}

const std::vector<std::string> all_levels = {enabled, warning_line, info_line, verbose_line, error_line};
const std::vector<std::string> error_only = {error_line};

TEST(TraceSetup, KestroTraceSwitchesTracingOnFromOneUpwards) {
  const auto off = [](std::string name, std::optional<std::string> value) {
    return setup_row{std::move(name), std::move(value), std::nullopt, std::nullopt, false, error_only};
  };
  const auto on = [](std::string name, std::string value) {
    return setup_row{std::move(name), std::move(value), std::nullopt, std::nullopt, true, all_levels};
  };
  check_setup_rows({
      off("unset", std::nullopt),
      off("empty", ""),
      off("0", "0"),
      off("-1", "-1"),
      off("abc", "abc"),
      off("0x1", "0x1"),
      off("-2147483649", "-2147483649"),
      on("1", "1"),
      on("2 with a leading space", " 2"),
      on("1x", "1x"),
      on("99999999999999999999", "99999999999999999999"),
  });
}

TEST(TraceSetup, VerbosityChoosesTheLevelledLines) {
  const auto row = [](std::string name, std::optional<std::string> verbosity, bool is_enabled,
                      std::vector<std::string> err) {
    return setup_row{std::move(name), "1", std::move(verbosity), std::nullopt, is_enabled, std::move(err)};
  };
  check_setup_rows({
      row("unset gives 4", std::nullopt, true, all_levels),
      row("empty gives 4", "", true, all_levels),
      row("5", "5", true, all_levels),
      row("4", "4", true, all_levels),
      row("2147483648", "2147483648", true, all_levels),
      row("3", "3", true, {enabled, warning_line, info_line, error_line}),
      row("3 with a leading space", " 3", true, {enabled, warning_line, info_line, error_line}),
      row("2", "2", true, {warning_line, error_line}),
      row("1", "1", true, error_only),
      row("-1", "-1", true, error_only),
      row("0", "0", false, error_only),
      row("abc", "abc", false, error_only),
  });
}

TEST(TraceSetup, TraceFileTakesTheLinesAndACopyOfEachError) {
  const auto row = [](std::string name, std::optional<std::string> verbosity, bool is_enabled,
                      std::vector<std::string> file) {
    return setup_row{std::move(name), "1",        std::move(verbosity), "@/trace.log",
                     is_enabled,      error_only, std::move(file)};
  };
  setup_row appended = row("existing content is kept", "2", true, {warning_line, error_line});
  appended.existing = "earlier line\n";
  check_setup_rows({
      row("verbosity unset", std::nullopt, true, all_levels),
      row("verbosity 3", "3", true, {enabled, warning_line, info_line, error_line}),
      row("verbosity 1", "1", true, error_only),
      row("verbosity -1", "-1", true, error_only),
      // Tracing reads as off, yet the file is opened and created.
      row("verbosity 0", "0", false, {}),
      row("verbosity abc", "abc", false, {}),
      appended,
      {"tracing off: no file", "0", std::nullopt, "@/trace.log", false, error_only, std::nullopt},
      {"KESTRO_TRACE unset: no file", std::nullopt, std::nullopt, "@/trace.log", false, error_only,
       std::nullopt},
      {"empty file name: on standard error", "1", std::nullopt, "", true, all_levels, std::nullopt},
  });
}

TEST(TraceSetup, AnUnopenableTraceFileIsReportedAndTracingStaysOnStandardError) {
  const auto row = [](std::string name, std::string file, std::optional<std::string> verbosity,
                      bool is_enabled, std::vector<std::string> err) {
    err.insert(err.begin(), "Unable to open KESTRO_TRACEFILE=" + file + " for writing");
    return setup_row{std::move(name), "1", std::move(verbosity), std::move(file), is_enabled, std::move(err)};
  };
  check_setup_rows({
      row("missing directory", "@/missing/trace.log", std::nullopt, true, all_levels),
      row("a directory", "@", std::nullopt, true, all_levels),
      row("verbosity 2", "@/missing/trace.log", "2", true, {warning_line, error_line}),
      row("verbosity 0", "@/missing/trace.log", "0", false, error_only),
  });
}

TEST(TraceSetup, AnErrorWriterTakesErrorsInPlaceOfStandardError) {
  const auto row = [](std::string name, std::optional<std::string> trace,
                      std::optional<std::string> verbosity, std::optional<std::string> file, bool is_enabled,
                      std::vector<std::string> err, std::optional<std::vector<std::string>> file_lines,
                      std::vector<std::string> written) {
    return setup_row{std::move(name),
                     std::move(trace),
                     std::move(verbosity),
                     std::move(file),
                     is_enabled,
                     std::move(err),
                     std::move(file_lines),
                     "",
                     true,
                     std::move(written)};
  };
  const std::string unable = "Unable to open KESTRO_TRACEFILE=@/missing/trace.log for writing";
  check_setup_rows({
      row("tracing off", std::nullopt, std::nullopt, std::nullopt, false, {}, std::nullopt, error_only),
      // With tracing on standard error, the trace copy is the only thing written there.
      row("tracing on standard error", "1", "1", std::nullopt, true, error_only, std::nullopt, error_only),
      row("all levels on standard error", "1", std::nullopt, std::nullopt, true, all_levels, std::nullopt,
          error_only),
      row("trace file", "1", "1", "@/trace.log", true, {}, error_only, error_only),
      row("trace file, verbosity 0", "1", "0", "@/trace.log", false, {}, std::vector<std::string>{},
          error_only),
      row("unopenable trace file", "1", "2", "@/missing/trace.log", true, {unable, warning_line, error_line},
          std::nullopt, {unable, error_line}),
  });
}

TEST(TraceError, TextAndArgumentsArriveIntactOnEveryDestination) {
  struct row {
    std::string name;
    std::function<void()> call;
    std::string expected;  // on standard error, in the trace file, and (without newline) to the writer
  };
  const std::string long_text(100000, 'x');
  const std::vector<row> rows = {
      {"directives in an argument stay literal", [] { trace_error("%s", "%s%n%x%%"); }, "%s%n%x%%"},
      {"empty text", [] { trace_error("%s", ""); }, ""},
      {"every argument used each time", [] { trace_error("%s-%d-%s-%c", "a", 7, "b", 'c'); }, "a-7-b-c"},
      {"a long text", [&] { trace_error("<%s>", long_text.c_str()); }, "<" + long_text + ">"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    const std::string trace_log = dir / "trace.log";
    for (const bool writer : {false, true}) {
      SCOPED_TRACE(writer ? "with a writer" : "without a writer");
      std::remove(trace_log.c_str());
      const child_run run = run_in_child([&] {
        put_env("KESTRO_TRACE", "1");
        put_env("KESTRO_TRACE_VERBOSITY", "1");
        put_env("KESTRO_TRACEFILE", trace_log);
        trace_setup();
        if (writer) install_error_writer(recording_writer);
        r.call();
        return writer_log;
      });
      ASSERT_TRUE(run.clean_exit);
      EXPECT_EQ(run.result, writer ? "[" + r.expected + "]" : "");
      EXPECT_EQ(run.err, writer ? "" : r.expected + "\n");
      EXPECT_EQ(read_file(trace_log), r.expected + "\n");
    }
  }
}

TEST(TraceLevels, OutsideTextAsAnArgumentStaysLiteral) {
  const child_run run = run_in_child([] {
    put_env("KESTRO_TRACE", "1");
    put_env("KESTRO_TRACE_VERBOSITY", std::nullopt);
    put_env("KESTRO_TRACEFILE", std::nullopt);
    trace_enable();
    trace_warning("%s", "%s%n%x");
    trace_info("%s", "%d%%");
    trace_verbose("%s|%s", "%p", "");
    return std::string();
  });
  ASSERT_TRUE(run.clean_exit);
  EXPECT_EQ(run.err, "%s%n%x\n%d%%\n%p|\n");
}

TEST(TraceEnable, OnlyTheFirstCallThatLeavesTracingOnCounts) {
  struct row {
    std::string first_verbosity;
    bool second_switches;
    std::string first_log;
    std::optional<std::string> second_log;  // nullopt: never opened
  };
  // After the first call the environment names another file and verbosity 2; a call that takes
  // effect switches to both, one that does not leaves everything as the first call set it.
  const std::vector<row> rows = {
      {"4", false, "warning\nverbose\n", std::nullopt},
      {"1", false, "", std::nullopt},
      {"-1", false, "", std::nullopt},
      // Verbosity 0 reads as off, so the next call switches again.
      {"0", true, "", "warning\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("first verbosity " + r.first_verbosity);
    const scratch_dir dir;
    const child_run run = run_in_child([&] {
      // trace_enable itself does not look at KESTRO_TRACE.
      put_env("KESTRO_TRACE", std::nullopt);
      put_env("KESTRO_TRACEFILE", dir / "first.log");
      put_env("KESTRO_TRACE_VERBOSITY", r.first_verbosity);
      std::string report = trace_enable() ? "true" : "false";
      put_env("KESTRO_TRACE", "1");
      put_env("KESTRO_TRACEFILE", dir / "second.log");
      put_env("KESTRO_TRACE_VERBOSITY", "2");
      report += trace_enable() ? " true" : " false";
      trace_setup();  // finds tracing on by now, so writes no "Tracing enabled" line
      trace_warning("warning");
      trace_verbose("verbose");
      return report;
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.result, r.second_switches ? "true true" : "true false");
    EXPECT_EQ(read_file(dir / "first.log"), r.first_log);
    if (r.second_log) {
      EXPECT_EQ(read_file(dir / "second.log"), *r.second_log);
    } else {
      EXPECT_FALSE(file_exists(dir / "second.log"));
    }
    EXPECT_EQ(run.err, "");
  }
}

TEST(ErrorWriter, InstallReturnsThePreviousWriterOfThisThreadOnly) {
  const child_run run = run_in_child([] {
    put_env("KESTRO_TRACE", std::nullopt);
    std::string report;
    const auto note = [&](bool ok) { report += ok ? "1" : "0"; };
    note(current_error_writer() == nullptr);
    note(install_error_writer(recording_writer) == nullptr);
    note(install_error_writer(other_writer) == recording_writer);
    note(current_error_writer() == other_writer);
    note(install_error_writer(recording_writer) == other_writer);
    trace_error("to the writer");
    // Another thread has a slot of its own, still empty.
    std::thread([&] {
      note(current_error_writer() == nullptr);
      trace_error("from another thread");
      note(install_error_writer(other_writer) == nullptr);
    }).join();
    note(current_error_writer() == recording_writer);
    // Installing null restores standard error.
    note(install_error_writer(nullptr) == recording_writer);
    note(current_error_writer() == nullptr);
    trace_error("to standard error");
    return report + "|" + writer_log;
  });
  ASSERT_TRUE(run.clean_exit);
  EXPECT_EQ(run.result, "1111111111|[to the writer]");
  EXPECT_EQ(run.err, "from another thread\nto standard error\n");
}

TEST(TraceFlush, FlushesStandardOutput) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    const child_run run = run_in_child([&] {
      // Without a newline the text waits in the buffer whether the stream is line or fully
      // buffered; the child's _exit would drop it.
      std::fputs("pending", stdout);
      if (flush) trace_flush();
      return std::string();
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_EQ(run.out, flush ? "pending" : "");
  }
}

TEST(CurrentTimeText, HasTheCLocaleShapeInUtcWhateverTheTimeZone) {
  const std::regex shape(std::string("^") + time_pattern + "$");
  for (const std::optional<std::string>& zone :
       {std::optional<std::string>(), std::optional<std::string>("UTC"),
        std::optional<std::string>("EST5EDT"), std::optional<std::string>("<+1030>-10:30")}) {
    SCOPED_TRACE(zone ? "TZ=" + *zone : "TZ unset");
    const child_run run = run_in_child([&] {
      put_env("TZ", zone);
      return current_time_text();
    });
    ASSERT_TRUE(run.clean_exit);
    EXPECT_TRUE(std::regex_match(run.result, shape)) << run.result;
  }
}

TEST(TimeText, CountsTheCalendarAcrossTheEndsOf32BitSeconds) {
  const std::vector<std::pair<long long, std::string>> rows = {
      {0, "Thu Jan  1 00:00:00 1970 GMT"},          {-1, "Wed Dec 31 23:59:59 1969 GMT"},
      {951782400, "Tue Feb 29 00:00:00 2000 GMT"},  {2147483647, "Tue Jan 19 03:14:07 2038 GMT"},
      {2147483648, "Tue Jan 19 03:14:08 2038 GMT"}, {4294967296, "Sun Feb  7 06:28:16 2106 GMT"},
  };
  for (const auto& [seconds, expected] : rows) {
    SCOPED_TRACE(std::to_string(seconds));
    EXPECT_EQ(time_text(seconds), expected);
  }
}

// Scripted clock calls for clock_seconds: what each answers, and which were made.
struct clock_script {
  int wide_errno = 0;  // 0: the call succeeds
  int classic_errno = 0;
  std::string calls;
};
clock_script script;
constexpr long long after_2038 = 2147483648LL + 86400;
constexpr long long classic_seconds = 2147483647LL;

int scripted_call(int error, long long value, long long& seconds) {
  if (error != 0) {
    errno = error;
    return -1;
  }
  seconds = value;
  return 0;
}
int scripted_wide(long long& seconds) {
  script.calls += "wide ";
  return scripted_call(script.wide_errno, after_2038, seconds);
}
int scripted_classic(long long& seconds) {
  script.calls += "classic ";
  return scripted_call(script.classic_errno, classic_seconds, seconds);
}

TEST(ClockSeconds, TakesTheClassicCallOnlyFromAKernelWithoutTheWideOne) {
  struct row {
    bool has_wide;
    int wide_errno;
    int classic_errno;
    long long expected;
    std::string calls;
  };
  const std::vector<row> rows = {
      {true, 0, 0, after_2038, "wide "},
      {true, ENOSYS, 0, classic_seconds, "wide classic "},
      // A failure other than a missing call is no reason to trust 32-bit seconds.
      {true, EINVAL, 0, 0, "wide "},
      {true, EPERM, 0, 0, "wide "},
      {true, ENOSYS, EINVAL, 0, "wide classic "},
      // A 64-bit machine has only the classic call, with 64-bit seconds.
      {false, 0, 0, classic_seconds, "classic "},
      {false, 0, EINVAL, 0, "classic "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.has_wide ? "wide call" : "no wide call") + ", errors " +
                 std::to_string(r.wide_errno) + "/" + std::to_string(r.classic_errno));
    script = {r.wide_errno, r.classic_errno, ""};
    EXPECT_EQ(clock_seconds(r.has_wide ? scripted_wide : nullptr, scripted_classic), r.expected);
    EXPECT_EQ(script.calls, r.calls);
  }
}

TEST(ParseDecimal, BehavesLikeStrtolClampedTo32Bits) {
  struct row {
    std::string text;
    std::int32_t expected;
  };
  const std::vector<row> rows = {
      {"0", 0},
      {"", 0},
      {" 2", 2},
      {"\t\n\v\f\r 7", 7},
      {"1x", 1},
      {"abc", 0},
      {"x1", 0},
      {"-1", -1},
      {"+5", 5},
      {"- 5", 0},
      {"007", 7},
      {"0x10", 0},
      {"2147483646", 2147483646},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483647", -2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"4294967297", 2147483647},
      {"-4294967297", INT32_MIN},
      {"99999999999999999999", 2147483647},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("text \"" + r.text + "\"");
    EXPECT_EQ(parse_decimal(r.text.c_str()), r.expected);
  }
}

}  // namespace
}  // namespace tarvin
