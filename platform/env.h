// The process environment.
#pragma once

#include <string>

namespace tarvin {

// Makes envp (main's third argument, or environ) the environment that read_env reads; before the
// first call the environment is empty. The array is read, never copied, at every read_env.
void set_environment(char** envp);

// Fills value with the variable's value; true when it is set and not empty. An unset variable
// and one set to "" both give false with value emptied.
bool read_env(const char* name, std::string& value);

}  // namespace tarvin
