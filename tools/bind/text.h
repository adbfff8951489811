// How tarvin-bind writes bytes that came from a file or a command line: in a one-line message or a
// key: value line, and in JSON. Names are bytes, not necessarily UTF-8, and both forms must show
// every byte without letting one garble the line around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvin::bind {

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), or 0 when the bytes
// there are not one: "\xc3\xa9" => 2, "\xc3" => 0, "\xe0\x80\x80" (overlong) => 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Control characters (C0, DEL and C1), the backslash and every byte that is not part of
// well-formed UTF-8 become \xNN; everything else passes unchanged:
// "caf\xc3\xa9\n" => "caf\xc3\xa9\\x0a", "a\xff" => "a\\xff", "\xc2\x85" => "\\xc2\\x85".
std::string printable(std::string_view text);

// A JSON string literal, quotes included, of text: control characters as \u00NN, '"' and '\' escaped,
// well-formed UTF-8 unchanged and each byte outside it as U+FFFD: "a\"\xff" => "\"a\\\"\\ufffd\"".
std::string json_string(std::string_view text);

// Lower-case hexadecimal of every byte: "a\n" => "610a".
std::string hex_bytes(std::string_view text);

}  // namespace tarvin::bind
