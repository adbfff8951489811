#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/file_status.h"
#include "platform/path.h"

namespace tarvin {
namespace {

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

// The directory is read with the kernel's getdents64 directly, one large batch of entries per
// call, rather than through the C library's directory streams: those are three more symbols to
// bind at every start for a listing that only the framework-dependent launch ever makes, and
// their 32-bit forms fail on 64-bit inode numbers. Each record is, in the kernel's layout: inode
// (8 bytes), offset (8), record length (2), entry type (1), then the NUL-terminated name.
constexpr std::size_t dirent_length_at = 16;
constexpr std::size_t dirent_type_at = 18;
constexpr std::size_t dirent_name_at = 19;

// Whether path is its own canonical form, which realpath would hand back unchanged: absolute,
// without "." or ".." components, repeated or trailing slashes, every component but the last a
// directory and none a link, and the whole there. One status call per component and no string
// work, where realpath also builds its answer piece by piece (and on musl, where the launcher
// carries its own, allocates for it). Anything else, failures included, is left to realpath, whose
// answers and errors stand; a path of PATH_MAX bytes or more as well.
//
// A launch asks about paths near each other in turn (its own path, the application's beside it,
// a runtime root often not far off), so the directories that a path shares with the last one
// found canonical are not examined again.
char last_canonical[PATH_MAX];
std::size_t last_canonical_directory = 0;  // the length of its directory part, up to its last "/"

// How many bytes a and b have in common from their start, up to size: a word at a time.
std::size_t common_length(const char* a, const char* b, std::size_t size) {
  std::size_t at = 0;
  for (; at + sizeof(std::size_t) <= size; at += sizeof(std::size_t)) {
    std::size_t left = 0;
    std::size_t right = 0;
    std::memcpy(&left, a + at, sizeof left);
    std::memcpy(&right, b + at, sizeof right);
    if (left != right) break;
  }
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

// length is the text's size, NUL at path[length] included. A NUL before that ends the text as
// realpath reads it, so such a text is left to realpath: its length is not measured first.
bool is_canonical(const char* path, std::size_t length) {
  if (path[0] != '/' || length >= PATH_MAX) return false;
  if (length == 1) return true;
  std::size_t start = 1;
  if (const std::size_t known = last_canonical_directory; known > 0) {
    // Up to the last "/" before the two paths part, the known path's own last "/" included: the
    // components before it were directories, and no links, when that path was examined.
    std::size_t shared = common_length(path, last_canonical, known < length ? known + 1 : length);
    while (path[--shared] != '/') {
    }
    start = shared + 1;
  }
  // The walk cuts its copy of the path at each component in turn, and the copy, whose known part
  // is there already, is kept for the next question when the answer is yes.
  last_canonical_directory = 0;
  char* const prefix = last_canonical;
  std::char_traits<char>::copy(prefix + start - 1, path + start - 1, length + 2 - start);
  for (std::size_t at = start;;) {
    std::size_t end = at;
    for (; end < length && prefix[end] != '/'; ++end)
      if (prefix[end] == '\0') return false;
    const std::size_t size = end - at;
    if (size == 0 || (size == 1 && prefix[at] == '.') ||
        (size == 2 && prefix[at] == '.' && prefix[at + 1] == '.'))
      return false;
    const bool last = end == length;
    prefix[end] = '\0';
    file_status info;
    if (!status_at(AT_FDCWD, prefix, AT_SYMLINK_NOFOLLOW, info) || S_ISLNK(info.mode)) return false;
    if (last) {
      last_canonical_directory = at - 1;
      return true;
    }
    if (!S_ISDIR(info.mode)) return false;
    prefix[end] = '/';
    at = end + 1;
  }
}

// realpath with the C library allocating the result, so no path length limit of ours applies.
bool resolve(const char* path, std::size_t length, std::string& out, int& error) {
  if (is_canonical(path, length)) {
    if (out.data() != path) assign_text(out, path, length);
    return true;
  }
  const std::unique_ptr<char, free_deleter> resolved(realpath(path, nullptr));
  if (!resolved) {
    error = errno;
    return false;
  }
  assign_text(out, resolved.get());
  return true;
}

bool is_directory_entry(int dir_fd, unsigned char type, const char* name) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  // The entry type says nothing about a link's target, and some file systems report no type
  // at all: ask the file system, following links, relative to the open directory.
  file_status info;
  return status_at(dir_fd, name, 0, info) && S_ISDIR(info.mode);
}

// "." or "..": looked at byte by byte, since every entry of a folder of thousands passes here.
bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool is_fifo_or_device_mode(unsigned mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

}  // namespace

// The text up to its first NUL, as realpath reads it: a line of a file may hold one.
bool resolve_path(std::string& path, int& error) { return resolve(path.c_str(), path.size(), path, error); }

// stat rather than access(F_OK): the same answer for a program that is not set-user-ID, through
// the status call that is bound anyway, which spares binding one more symbol at every start.
bool path_exists(const std::string& path) {
  file_status info;
  return status_at(AT_FDCWD, path.c_str(), 0, info);
}

bool is_fifo_or_device(int fd) {
  file_status info;
  return status_at(fd, "", AT_EMPTY_PATH, info) && is_fifo_or_device_mode(info.mode);
}

bool is_regular_file(int fd) {
  file_status info;
  return status_at(fd, "", AT_EMPTY_PATH, info) && S_ISREG(info.mode);
}

bool self_exe_path(std::string& path) {
  // realpath would read the link and go on with its target, which is the program's path as the
  // kernel names it: when that is canonical already, it is the answer.
  char target[PATH_MAX];
  const long length = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", target, sizeof target);
  const bool named = length > 0 && static_cast<std::size_t>(length) < sizeof target;
  if (named) {
    target[length] = '\0';
    if (is_canonical(target, static_cast<std::size_t>(length))) {
      assign_text(path, target, static_cast<std::size_t>(length));
      return true;
    }
  }
  int error = 0;
  if (resolve("/proc/self/exe", 14, path, error)) return true;
  // A program run through a descriptor after its last link was removed: "/a/app (deleted)".
  if (named) assign_text(path, target, static_cast<std::size_t>(length));
  return false;
}

bool find_file_in(const std::string& directory, const char* file_name, std::string& path) {
  const std::string_view name(file_name);
  std::string candidate;
  candidate.reserve(directory.size() + 1 + name.size());
  candidate = directory;
  join_path(candidate, name);
  if (!path_exists(candidate)) return false;
  path = std::move(candidate);
  return true;
}

void list_directories(const std::string& directory, directory_visitor visit, void* context) {
  const unique_fd dir(open_path(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  alignas(8) char batch[32768];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir.get(), batch, sizeof batch);
    // A read error ends the listing like the end of the directory does.
    if (got <= 0) return;
    for (std::size_t at = 0; at + dirent_name_at < static_cast<std::size_t>(got);) {
      unsigned short length = 0;
      std::memcpy(&length, batch + at + dirent_length_at, sizeof length);
      if (length == 0) return;
      const auto type = static_cast<unsigned char>(batch[at + dirent_type_at]);
      const char* name = batch + at + dirent_name_at;
      at += length;
      // Every entry name matches "*": names hold no "/", and a leading "." is not special here.
      if (is_dot_or_dot_dot(name)) continue;
      if (!is_directory_entry(dir.get(), type, name)) continue;
      visit(context, name, std::char_traits<char>::length(name));
    }
  }
}

}  // namespace tarvin
