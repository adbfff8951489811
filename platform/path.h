// Path and text helpers. Paths are byte strings exactly as the kernel gives them; "/" is the only
// separator and nothing is ever normalised beyond what each function says.
#pragma once

#include <string>
#include <string_view>

namespace tarvin {

// Appends name with one "/" between: "" + a => a; /x + a => /x/a; /x/ + a => /x/a;
// /x// + a => /x//a; /x + /y => /y (a rooted name replaces the path); /x + "" => /x/.
void join_path(std::string& path, std::string_view name);
// Inline, so that the length of a constant name is known where it is written.
inline void join_path(std::string& path, const char* name) { join_path(path, std::string_view(name)); }

// The directory part, always ending in one "/": /opt/app/app => /opt/app/; /opt/app/ => /opt/;
// /opt//app => /opt/; /usr => /; / => /; "" => /; app => app/; a/b => a/.
std::string parent_directory(const std::string& path);

// Everything after the last "/": /a/b => b; /a/b/ => ""; b => b; "" => "".
std::string file_name_of(const std::string& path);

// True when the first byte is "/"; "" => false.
bool is_absolute(const std::string& path);
bool is_absolute(const char* path);

// A copy with A-Z lowered and every other byte unchanged (C locale): ARM => arm.
std::string lower_copy(const char* text);

}  // namespace tarvin
