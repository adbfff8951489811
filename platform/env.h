// The process environment.
#pragma once

#include <string>

namespace tarvin {

// Fills value with the variable's value; true when it is set and not empty. An unset variable
// and one set to "" both give false with value emptied.
bool read_env(const char* name, std::string& value);

}  // namespace tarvin
