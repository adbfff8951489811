// Reading a file that may be a launcher copy: show reports on one, and bind must know whether the
// OUTPUT it is about to replace is one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bind/template.h"

namespace tarvin::bind {

struct launcher_file {
  std::vector<unsigned char> front;  // the file's first bytes, its whole executable image if it has one
  template_info info;
  std::string problem;  // why it is not an unbound template or a bound copy; "" when it is one
};

// Reads from fd (at its start, size bytes long) what inspecting its executable image needs, and
// inspects it. Returns 0 or an errno value.
int read_launcher_file(int fd, std::uint64_t size, launcher_file& file);

}  // namespace tarvin::bind
