// Writing a file that tarvin-bind makes (a bound copy, an extracted bundle) to the OUTPUT a user
// names, with the same protections for each: an OUTPUT that is a symbolic link is written through,
// the file goes beside OUTPUT under a temporary name (temporary_file.h) and is renamed into place,
// and a failure is one line naming the file and the reason.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "tools/bind/bind.h"

namespace tarvin::bind {

struct failure {
  std::string subject;
  std::string reason;
  int status = exit_failure;
};

using outcome = std::optional<failure>;

struct output_name {
  std::string directory;
  std::string base;
};

// "out/app" => {"out", "app"}; "app" => {".", "app"}; "/app" => {"/", "app"}.
output_name split_output(const std::string& path);

// Follows OUTPUT link by link to the file to write (which a dangling link leads to as well):
// bin/app -> app-1.2 => bin/app-1.2. path is left as it is when it is no link.
outcome follow_output_links(std::string& path);

// Refuses an OUTPUT that names a directory or an existing file that is not a regular one; sets
// existing when OUTPUT is already there.
outcome check_output(const std::string& path, const output_name& where, std::optional<struct stat>& existing);

bool same_file(const struct stat& a, const struct stat& b);

// The permission bits a new file gets from the process's umask, as cp and compilers give them.
mode_t current_umask();

// Makes the rename of a written file durable.
outcome sync_directory(const std::string& directory, const std::string& output_path);

}  // namespace tarvin::bind
