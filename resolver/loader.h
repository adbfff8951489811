// Thin wrappers over the dynamic loader: the only code that calls it. Each reports the
// loader's own error text.
#pragma once

#include <string>

namespace tarvin {

// dlopen(path, RTLD_LAZY) into handle (null on failure). On failure prints
// "Failed to load %s, error: %s" and returns false.
bool open_library(const std::string& path, void*& handle);

// The symbol's address, or null after an info line naming the symbol and the loader's error.
void* find_symbol(void* handle, const char* name);

// dlclose; a failure only prints a warning.
void close_library(void* handle);

}  // namespace tarvin
