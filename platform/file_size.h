// The size of a file, for the launcher's check that its own file still holds its bundle.
#pragma once

#include <cstdint>

namespace tarvin {

// The size in bytes of the file at path, links followed; false, size untouched, when it cannot
// be examined.
bool file_size(const char* path, std::uint64_t& size);

}  // namespace tarvin
