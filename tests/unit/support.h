// Helpers the unit tests share: scratch directories, whole files, the environment, and running code
// in a forked child whose output is captured.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace tarvin::test {

// A fresh directory under $TMPDIR (or /tmp) with a canonical path, removed with everything in it at the end.
class scratch_dir {
 public:
  scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tarvin-unit-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp(" << pattern << ") failed: " << std::strerror(errno);
      return;
    }
    char* resolved = realpath(pattern.c_str(), nullptr);
    path_ = resolved != nullptr ? resolved : pattern;
    std::free(resolved);
  }
  ~scratch_dir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Replaces whatever is at path with a file holding content byte for byte.
inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The whole content of the file at path; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether path names something that exists, links followed.
inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Sets one environment variable, or unsets it for nullopt; meant for forked children only.
inline void put_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
  // read_env reads the array it was given, and setenv may have moved the C library's.
  set_environment(environ);
}

struct child_run {
  bool clean_exit = false;  // the child ran body to its end
  std::string result;       // what body returned
  std::string out;          // everything the child wrote to standard output
  std::string err;          // everything the child wrote to standard error
};

// Whether the child flushes its standard output buffer before it ends with _exit.
enum class child_stdout { left_unflushed, flushed };

// Runs body in a forked child with standard output and error going to files; what the child changes dies
// with it, and what reaches the files is only what the code wrote or flushed (unless at_end is flushed).
inline child_run run_in_child(const std::function<std::string()>& body,
                              child_stdout at_end = child_stdout::left_unflushed) {
  const scratch_dir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";
  const std::string result_path = capture / "result";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(101);
    const std::string result = body();
    const int result_fd = open(result_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (result_fd < 0 ||
        write(result_fd, result.data(), result.size()) != static_cast<ssize_t>(result.size())) {
      _exit(102);
    }
    if (at_end == child_stdout::flushed) std::fflush(stdout);
    _exit(0);
  }
  child_run run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "fork or waitpid failed: " << std::strerror(errno);
    return run;
  }
  run.clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.result = read_file(result_path);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// Gives this forked child a private mount namespace with source bound over target; false if not allowed.
inline bool bind_in_private_namespace(const std::string& source, const std::string& target) {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// What recording_writer has been given, each message in brackets so that a stray newline would show.
inline std::string writer_log;

// An error writer that appends each message to writer_log.
inline void recording_writer(const char* message) { writer_log += std::string("[") + message + "]"; }

}  // namespace tarvin::test
