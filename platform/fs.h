// File-system probes. Like everything of the platform layer they print nothing: each returns what
// happened, and its callers decide what is worth reporting.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace tarvin {

// Replaces path by its canonical absolute form (links resolved, no "." or ".." parts, no
// repeated or trailing "/") and returns true. Otherwise returns false with path unchanged and
// error set to the C library's errno (ENOENT for a path that does not exist).
bool resolve_path(std::string& path, int& error);

// True when path names any existing object, links followed; a dangling link gives false.
bool path_exists(const std::string& path);

// True when an open descriptor is a FIFO or a device: files whose reading may block without end.
// False when it cannot be examined.
bool is_fifo_or_device(int fd);

// True when an open descriptor is a regular file.
bool is_regular_file(int fd);

// The canonical path of the running executable, from /proc/self/exe. False and nothing printed
// when it cannot be resolved; path is then what the kernel calls the program, the link's text
// ("/a/app (deleted)" for one run through a descriptor after its last link was removed), or
// untouched when even that cannot be read.
bool self_exe_path(std::string& path);

// Joins directory and file_name; when that exists, stores it in path and returns true.
// Otherwise path is untouched and nothing is printed.
bool find_file_in(const std::string& directory, const char* file_name, std::string& path);

// Calls visit(context, name, length) with the bare name of each of directory's subdirectories
// (links to directories included, "." and ".." excluded), in the order the directory stream gives
// them; name ends in a NUL and lasts until visit returns. A directory that cannot be opened
// visits nothing.
using directory_visitor = void (*)(void* context, const char* name, std::size_t length);
void list_directories(const std::string& directory, directory_visitor visit, void* context);

// The same with any callable visit(name, length): nothing is collected, so a folder of thousands
// of versions is read without a text for each.
template <typename visitor>
void list_directories(const std::string& directory, visitor&& visit) {
  list_directories(
      directory,
      [](void* context, const char* name, std::size_t length) {
        (*static_cast<std::remove_reference_t<visitor>*>(context))(name, length);
      },
      &visit);
}

}  // namespace tarvin
