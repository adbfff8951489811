#include "platform/secure.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rid.h"
#include "resolver/search.h"
#include "support.h"
#include "trace/trace.h"

namespace tarvin {
namespace {

using namespace tarvin::test;

// The launcher on a target that an emulator runs can never be started in secure execution, so
// these tests are what shows the decision and its effects there.

TEST(AuxvIsSecure, OnlyANonZeroAtSecureBeforeAtNullCounts) {
  struct row {
    const char* what;
    std::vector<unsigned long> auxv;
    bool secure;
  };
  const std::vector<row> rows = {
      {"empty vector", {AT_NULL, 0}, false},
      {"no AT_SECURE", {AT_PAGESZ, 4096, AT_UID, 1000, AT_NULL, 0}, false},
      {"AT_SECURE 0", {AT_PAGESZ, 4096, AT_SECURE, 0, AT_NULL, 0}, false},
      {"AT_SECURE 1", {AT_PAGESZ, 4096, AT_SECURE, 1, AT_NULL, 0}, true},
      {"AT_SECURE first", {AT_SECURE, 1, AT_PAGESZ, 4096, AT_NULL, 0}, true},
      {"AT_SECURE 2", {AT_SECURE, 2, AT_NULL, 0}, true},
      {"a value equal to AT_SECURE", {AT_UID, AT_SECURE, AT_GID, 0, AT_NULL, 0}, false},
      {"AT_SECURE after AT_NULL", {AT_PAGESZ, 4096, AT_NULL, 0, AT_SECURE, 1}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(auxv_is_secure(r.auxv.data()), r.secure);
  }
}

// What the kernel leaves on a new process's stack from envp on: the environment pointers, their
// null, then the auxiliary vector, all of them words. removed stands for the variables that
// glibc's loader took out in place: each leaves one more null word behind the environment.
std::vector<std::uintptr_t> stack_from_envp(const std::vector<const char*>& environment,
                                            unsigned long at_secure, std::size_t removed = 0) {
  std::vector<std::uintptr_t> words;
  for (const char* entry : environment) words.push_back(reinterpret_cast<std::uintptr_t>(entry));
  words.insert(words.end(), removed, 0);
  for (const unsigned long word :
       {0ul, static_cast<unsigned long>(AT_PAGESZ), 4096ul, static_cast<unsigned long>(AT_SECURE), at_secure,
        static_cast<unsigned long>(AT_NULL), 0ul})
    words.push_back(word);
  return words;
}

// Notes the mode from such a stack in a child (the mode is process-wide), then runs body there.
child_run run_noted(const std::vector<const char*>& environment, unsigned long at_secure,
                    const std::function<std::string()>& body, std::size_t removed = 0) {
  return run_in_child([&] {
    std::vector<std::uintptr_t> stack = stack_from_envp(environment, at_secure, removed);
    note_secure_execution(reinterpret_cast<char**>(stack.data()));
    return std::string(secure_execution() ? "secure " : "plain ") + body();
  });
}

TEST(AuxvBehind, SkipsEveryNullWordTheLoadersCleanUpLeft) {
  for (const std::size_t removed : {0u, 1u, 2u, 11u}) {
    for (const std::vector<const char*>& environment :
         {std::vector<const char*>{}, std::vector<const char*>{"A=1", "B=2"}}) {
      SCOPED_TRACE(std::to_string(environment.size()) + " variables, " + std::to_string(removed) +
                   " removed");
      std::vector<std::uintptr_t> stack = stack_from_envp(environment, 1, removed);
      const unsigned long* auxv = auxv_behind(reinterpret_cast<char**>(stack.data()));
      EXPECT_EQ(reinterpret_cast<const std::uintptr_t*>(auxv),
                stack.data() + environment.size() + removed + 1);
      EXPECT_EQ(auxv[0], static_cast<unsigned long>(AT_PAGESZ));
      EXPECT_TRUE(auxv_is_secure(auxv));
    }
  }
}

TEST(NoteSecureExecution, ReadsTheVectorBehindTheEnvironment) {
  struct row {
    std::vector<const char*> environment;
    unsigned long at_secure;
    std::string expected;
  };
  const std::vector<row> rows = {
      {{}, 1, "secure "},
      {{}, 0, "plain "},
      {{"A=1", "AT_SECURE=0", "B="}, 1, "secure "},
      {{"A=1", "AT_SECURE=1", "B="}, 0, "plain "},
  };
  for (const row& r : rows) {
    for (const std::size_t removed : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(r.environment.size()) + " variables, AT_SECURE " +
                   std::to_string(r.at_secure) + ", " + std::to_string(removed) + " removed by the loader");
      const child_run run = run_noted(
          r.environment, r.at_secure, [] { return std::string(); }, removed);
      ASSERT_TRUE(run.clean_exit);
      EXPECT_EQ(run.result, r.expected);
    }
  }
}

TEST(SecureExecution, IsOffUntilNoted) {
  const child_run run = run_in_child([] { return std::string(secure_execution() ? "secure" : "plain"); });
  ASSERT_TRUE(run.clean_exit);
  EXPECT_EQ(run.result, "plain");
}

std::string ignored_line(const std::string& name) {
  return "Ignoring environment variable " + name + ": the process runs in secure-execution mode.\n";
}

std::string arch_root_variable() {
  std::string name = "VELMAR_ROOT_";
  for (const char* c = arch_name(); *c != '\0'; ++c) name.push_back(static_cast<char>(std::toupper(*c)));
  return name;
}

// Both root variables name an existing root and tracing goes to a file: in secure execution
// neither is used, the trace stays on standard error, and each set variable is named once.
TEST(SecureExecution, IgnoresTheRootVariablesAndTheTraceFile) {
  struct row {
    unsigned long at_secure;
    std::string verbosity;
  };
  for (const row& r : std::vector<row>{{1, "4"}, {1, "3"}, {0, "4"}}) {
    SCOPED_TRACE("AT_SECURE " + std::to_string(r.at_secure) + ", verbosity " + r.verbosity);
    const scratch_dir dir;
    const std::string trace_file = dir / "trace.txt";
    const child_run run = run_noted({}, r.at_secure, [&] {
      put_env("KESTRO_TRACEFILE", trace_file);
      put_env("KESTRO_TRACE_VERBOSITY", r.verbosity);
      put_env(arch_root_variable().c_str(), dir.path());
      put_env("VELMAR_ROOT", dir.path());
      trace_enable();
      std::string name;
      std::string root;
      const bool found = read_root_variables(name, root);
      return std::string(found ? "found " : "none ") + name + " [" + root + "]";
    });
    ASSERT_TRUE(run.clean_exit);
    if (r.at_secure == 0) {
      EXPECT_EQ(run.result, "plain found " + arch_root_variable() + " [" + dir.path() + "]");
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(file_exists(trace_file));
      continue;
    }
    EXPECT_EQ(run.result, "secure none VELMAR_ROOT []");
    EXPECT_EQ(run.err, r.verbosity == "4"
                           ? ignored_line("KESTRO_TRACEFILE") + ignored_line(arch_root_variable()) +
                                 ignored_line("VELMAR_ROOT")
                           : "");
    EXPECT_FALSE(file_exists(trace_file));
  }
}

}  // namespace
}  // namespace tarvin
