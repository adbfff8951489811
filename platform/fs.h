// File-system probes. Like everything of the platform layer they print nothing: each returns what
// happened, and its callers decide what is worth reporting.
#pragma once

#include <string>
#include <vector>

namespace tarvin {

// Replaces path by its canonical absolute form (links resolved, no "." or ".." parts, no
// repeated or trailing "/") and returns true. Otherwise returns false with path unchanged and
// error set to the C library's errno (ENOENT for a path that does not exist).
bool resolve_path(std::string& path, int& error);

// True when path names any existing object, links followed; a dangling link gives false.
bool path_exists(const std::string& path);

// True when path names a FIFO or a device, links followed: files whose opening or reading may
// block without end.
bool is_fifo_or_device(const std::string& path);
// The same for an open descriptor; false when it cannot be examined.
bool is_fifo_or_device(int fd);

// True when an open descriptor is a regular file.
bool is_regular_file(int fd);

// True when path (links followed) has a trusted owner (trusted_owner) and neither its group nor
// others may write it: nobody else can have put it there or change it. False when it cannot be
// examined.
bool is_privately_owned(const std::string& path);

// The canonical path of the running executable, from /proc/self/exe. False, path untouched
// and nothing printed when it cannot be resolved.
bool self_exe_path(std::string& path);

// Joins directory and file_name; when that exists, stores it in path and returns true.
// Otherwise path is untouched and nothing is printed.
bool find_file_in(const std::string& directory, const char* file_name, std::string& path);

// Appends the bare names of directory's subdirectories (links to directories included, "." and
// ".." excluded) in the order the directory stream gives them. A directory that cannot be
// opened adds nothing.
void list_directories(const std::string& directory, std::vector<std::string>& names);

}  // namespace tarvin
