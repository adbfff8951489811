#include "tools/bind/temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvin::bind {

namespace {

// An interrupted tool must not leave its temporary file behind either. The handler can only use
// what is async-signal-safe, so it gets the path from a fixed buffer, never from a std::string.
char pending_path[4096];

void remove_pending_and_die(int signal_number) {
  if (pending_path[0] != '\0') ::unlink(pending_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

// Changes to pending_path happen with the signals blocked, so the handler never sees half a path.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t saved_;
};

void install_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  for (int s : cleanup_signals) {
    struct sigaction old {};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

temporary_file::~temporary_file() {
  if (path_.empty()) return;
  fd_.close();
  ::unlink(path_.c_str());
  forget();
}

int temporary_file::create(const std::string& directory) {
  std::string name = directory + (directory.ends_with('/') ? "" : "/") + ".tarvin-bind.XXXXXX";
  if (name.size() >= sizeof pending_path) return ENAMETOOLONG;
  install_handlers();
  signals_blocked blocked;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fd_ = unique_fd(fd);
  path_ = std::move(name);
  std::memcpy(pending_path, path_.c_str(), path_.size() + 1);
  return 0;
}

int temporary_file::rename_to(const std::string& path) {
  signals_blocked blocked;
  if (::rename(path_.c_str(), path.c_str()) != 0) return errno;
  forget();
  return 0;
}

void temporary_file::forget() {
  path_.clear();
  pending_path[0] = '\0';
}

}  // namespace tarvin::bind
