#include "version/version_number.h"

#include <limits>
#include <utility>

namespace tarvin {
namespace {

constexpr std::int32_t max_field_value = std::numeric_limits<std::int32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

int sign_of(int value) { return (value > 0) - (value < 0); }

template <typename T>
int three_way(T left, T right) {
  if (left < right) return -1;
  if (right < left) return 1;
  return 0;
}

// Accumulates in 64 bits and stops as soon as the value leaves the 32-bit range, so even a very
// long digit string cannot wrap around into an accepted small number.
bool parse_digits(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

std::size_t first_non_digit_in(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (!is_digit(text[i])) return i;
  }
  return std::string_view::npos;
}

// A major, minor or patch number: the digits from at up to the first non-digit (or the end), no
// leading zero, and small enough for the signed field. Anything larger is refused rather than
// wrapped, so no text can produce a negative number that would sort below the unset value.
// Returns where the digits end, or npos for no number. One pass over the digits, without a
// copy: the scan of a runtime's version folders parses every name.
std::size_t read_field(std::string_view text, std::size_t at, std::int32_t& out) {
  std::size_t end = at;
  std::uint32_t value = 0;
  for (; end < text.size() && is_digit(text[end]); ++end)
    value = value * 10 + static_cast<std::uint32_t>(text[end] - '0');
  const std::size_t length = end - at;
  if (length == 0 || (text[at] == '0' && length > 1)) return std::string_view::npos;
  // Nine digits never reach the limit. The value of ten may have wrapped, so their text is held
  // against the limit's, digit by digit: without a leading zero, that orders them as numbers.
  static constexpr char limit[] = "2147483647";
  static_assert(max_field_value == 2147483647);
  constexpr std::size_t limit_length = sizeof limit - 1;
  if (length > limit_length) return std::string_view::npos;
  for (std::size_t i = 0; length == limit_length && i < limit_length; ++i) {
    if (text[at + i] == limit[i]) continue;
    if (text[at + i] > limit[i]) return std::string_view::npos;
    break;
  }
  out = static_cast<std::int32_t>(value);
  return end;
}

// Numeric pre-release identifiers carry no leading zeros, but "0" itself is fine and so is any
// identifier that holds a non-digit ("0a"). Build identifiers are free of this rule.
bool has_leading_zero(std::string_view identifier) {
  if (identifier.size() < 2 || identifier[0] != '0') return false;
  for (char c : identifier) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_valid_identifier(std::string_view identifier, bool pre_release) {
  if (identifier.empty()) return false;
  for (char c : identifier) {
    if (!is_identifier_char(c)) return false;
  }
  return !(pre_release && has_leading_zero(identifier));
}

bool is_valid_suffix_text(std::string_view text) {
  if (text.empty()) return true;
  if (text[0] != '-' && text[0] != '+') return false;
  const bool pre_release = text[0] == '-';
  const std::string_view rest = text.substr(1);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = rest.find('.', begin);
    const std::size_t length = dot == std::string_view::npos ? dot : dot - begin;
    if (!is_valid_identifier(rest.substr(begin, length), pre_release)) return false;
    if (dot == std::string_view::npos) return true;
    begin = dot + 1;
  }
}

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && first_non_digit_in(identifier, 0) == std::string_view::npos;
}

std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Compares digit strings by value without converting them, so identifiers beyond any integer
// type still order as numbers: more significant digits win, equal lengths go digit by digit.
// Zeros are stripped first because values built from unvalidated texts may carry them.
int compare_numeric(std::string_view left, std::string_view right) {
  const std::string_view a = without_leading_zeros(left);
  const std::string_view b = without_leading_zeros(right);
  if (a.size() != b.size()) return three_way(a.size(), b.size());
  return sign_of(a.compare(b));
}

int compare_bytes(std::string_view left, std::string_view right) {
  const std::size_t common = left.size() < right.size() ? left.size() : right.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto a = static_cast<unsigned char>(left[i]);
    const auto b = static_cast<unsigned char>(right[i]);
    if (a != b) return a - b;
  }
  return three_way(left.size(), right.size());
}

int compare_identifiers(std::string_view left, std::string_view right) {
  const bool left_numeric = is_numeric(left);
  const bool right_numeric = is_numeric(right);
  if (left_numeric && right_numeric) return compare_numeric(left, right);
  if (left_numeric) return -1;
  if (right_numeric) return 1;
  return compare_bytes(left, right);
}

std::string_view identifier_at(std::string_view text, std::size_t start) {
  const std::size_t end = text.find('.', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Both texts are non-empty. One walk over their common beginning finds the first position where
// they part; only the two identifiers around that position are looked at. The leading character
// ("-") is skipped without looking at it, so unvalidated texts are safe too.
int compare_pre_release(std::string_view a, std::string_view b) {
  std::size_t start = 1;
  std::size_t i = 1;
  for (;; ++i) {
    const bool a_ended = i >= a.size();
    const bool b_ended = i >= b.size();
    if (a_ended && b_ended) return 0;
    if (a_ended || b_ended || a[i] != b[i]) break;
    if (a[i] == '.') start = i + 1;
  }
  // Equal so far and one side simply has more identifiers: fewer identifiers come first.
  const bool a_ended = i >= a.size();
  const bool b_ended = i >= b.size();
  if (a_ended && b[i] == '.') return -1;
  if (b_ended && a[i] == '.') return 1;
  return compare_identifiers(identifier_at(a, start), identifier_at(b, start));
}

}  // namespace

// Every part is checked into locals first; out is written once, at the very end, so a rejected
// text leaves the caller's value as it was. Each number is read up to its first non-digit, which
// must be the "." after the major and the minor number: the text up to the first "." is then all
// digits, as the rule has it, and a text whose first non-digit is anything else fails either way.
bool version_view::parse(std::string_view text, version_view& out, bool release_only) {
  std::int32_t major_value = 0;
  const std::size_t d1 = read_field(text, 0, major_value);
  if (d1 == std::string_view::npos || d1 == text.size() || text[d1] != '.') return false;
  std::int32_t minor_value = 0;
  const std::size_t d2 = read_field(text, d1 + 1, minor_value);
  if (d2 == std::string_view::npos || d2 == text.size() || text[d2] != '.') return false;
  std::int32_t patch_value = 0;
  const std::size_t e = read_field(text, d2 + 1, patch_value);
  if (e == std::string_view::npos) return false;

  std::string_view pre_release_text;
  std::string_view build_text;
  if (e != text.size()) {
    if (release_only) return false;
    // The character at e is no digit: "+" gives an empty pre-release, "-" starts one, and
    // anything else fails the suffix check below.
    const std::size_t p = text.find('+', e);
    pre_release_text = text.substr(e, p == std::string_view::npos ? p : p - e);
    if (!is_valid_suffix_text(pre_release_text)) return false;
    if (p != std::string_view::npos) build_text = text.substr(p);
    if (!is_valid_suffix_text(build_text)) return false;
  }
  out.major = major_value;
  out.minor = minor_value;
  out.patch = patch_value;
  out.pre_release = pre_release_text;
  out.build = build_text;
  return true;
}

int version_view::compare(const version_view& other) const {
  if (major != other.major) return three_way(major, other.major);
  if (minor != other.minor) return three_way(minor, other.minor);
  if (patch != other.patch) return three_way(patch, other.patch);
  if (pre_release.empty() && other.pre_release.empty()) return 0;
  // A release follows every pre-release of the same numbers.
  if (pre_release.empty()) return 1;
  if (other.pre_release.empty()) return -1;
  return compare_pre_release(pre_release, other.pre_release);
}

// Brace initialisation keeps the members clear of any function-like major()/minor() macros that
// a system header might define.
version_number::version_number(std::int32_t major_number, std::int32_t minor_number,
                               std::int32_t patch_number)
    : major{major_number}, minor{minor_number}, patch{patch_number} {}

version_number::version_number(std::int32_t major_number, std::int32_t minor_number,
                               std::int32_t patch_number, std::string pre_release_text,
                               std::string build_text)
    : major{major_number},
      minor{minor_number},
      patch{patch_number},
      pre_release{std::move(pre_release_text)},
      build{std::move(build_text)} {}

bool version_number::parse(const std::string& text, version_number& out, bool release_only) {
  version_view parts;
  if (!version_view::parse(text, parts, release_only)) return false;
  out.major = parts.major;
  out.minor = parts.minor;
  out.patch = parts.patch;
  out.pre_release.assign(parts.pre_release);
  out.build.assign(parts.build);
  return true;
}

version_view version_number::view() const { return {major, minor, patch, pre_release, build}; }

int version_number::compare(const version_number& other) const { return view().compare(other.view()); }

std::string version_number::to_text() const {
  return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch) + pre_release +
         build;
}

bool operator==(const version_number& left, const version_number& right) { return left.compare(right) == 0; }

bool operator<(const version_number& left, const version_number& right) { return left.compare(right) < 0; }

bool parse_unsigned(const std::string& text, std::uint32_t& out) { return parse_digits(text, out); }

std::size_t first_non_digit(const std::string& text, std::size_t start) {
  return first_non_digit_in(text, start);
}

bool is_valid_suffix(const std::string& text) { return is_valid_suffix_text(text); }

}  // namespace tarvin
