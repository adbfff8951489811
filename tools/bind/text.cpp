/*
 * Turns bytes of any origin into text for a message line, for a JSON literal or for plain
 * hexadecimal. printable and json_string walk their input the same way: utf8_sequence_length
 * judges the bytes at the current position, the whole sequence is then escaped or copied, and the
 * walk moves on by its length, or by one byte when the answer was 0. The functions share no state
 * beyond a constant digit table.
 */
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex_escape(std::string& out, const char* prefix, unsigned char c) {
  out += prefix;
  out += hex_digits[c >> 4];
  out += hex_digits[c & 15];
}

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// C1 controls are U+0080 to U+009F, which UTF-8 writes as 0xc2 0x80 to 0xc2 0x9f.
bool is_c1_control(std::string_view text, std::size_t at, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[at]) == 0xc2 &&
         static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

// Testing the first byte alone is enough: every byte of a multi-byte UTF-8 sequence is 0x80 or
// above, so neither range can match one.
bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

// at must be below text.size(): the lead byte is read before any length check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte, narrowed below
  // 0xc0 and 0xc1 could only begin overlong forms, so they fall through to the final 0, as do
  // stray continuation bytes and anything above 0xf4.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong forms
    if (lead == 0xed) high = 0x9f;  // UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong forms
    if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // Must come before byte(1) is read, or a sequence cut off by the end of text would be read past
  // it.
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!is_continuation(byte(i))) return 0;
  return length;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(text, i);
    // The backslash is escaped too, so that output stays unambiguous: a literal \x0a in the input
    // comes out as \x5cx0a, while a real newline comes out as \x0a.
    if (length == 0 || is_c0_or_del(c) || c == '\\' || is_c1_control(text, i, length)) {
      // A malformed sequence gives up only its first byte: the next one may begin a good one.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < escaped; ++k)
        append_hex_escape(out, "\\x", static_cast<unsigned char>(text[i + k]));
      i += escaped;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(text, i);
    // One replacement per bad byte, not per bad sequence: "\xe0\x80\x80" gives three. The original
    // byte cannot be recovered from this form.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_c0_or_del(c)) {
      append_hex_escape(out, "\\u00", c);
    } else if (is_c1_control(text, i, length)) {
      append_hex_escape(out, "\\u00",
                        static_cast<unsigned char>(0x80 + (static_cast<unsigned char>(text[i + 1]) & 0x3f)));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string hex_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) append_hex_escape(out, "", static_cast<unsigned char>(ch));
  return out;
}

}  // namespace tarvin::bind
