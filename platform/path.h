// Path and text helpers. Paths are byte strings exactly as the kernel gives them; "/" is the only
// separator and nothing is ever normalised beyond what each function says.
#pragma once

#include <string>
#include <string_view>

namespace tarvin {

// Appends name with one "/" between: "" + a => a; /x + a => /x/a; /x/ + a => /x/a;
// /x// + a => /x//a; /x + /y => /y (a rooted name replaces the path); /x + "" => /x/. name must not
// lie inside path.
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

// Makes text the bytes of value (size bytes at data), which must not lie inside text. Every assignment of a text the
// launcher makes goes through here rather than the string class's own, which takes its general
// replacement routine along: half a kilobyte of every template, for texts that never overlap.
void assign_text(std::string& text, const char* data, std::size_t size);
inline void assign_text(std::string& text, const char* value) {
  assign_text(text, value, std::char_traits<char>::length(value));
}

// A copy with A-Z lowered and every other byte unchanged (C locale): ARM => arm.
std::string lower_copy(const char* text);

}  // namespace tarvin
