// version_number: major.minor.patch with optional pre-release ("-...") and build ("+...") parts,
// parsed strictly, ordered by precedence (the build part never counts) and printed back exactly.
// Pure logic: no I/O, nothing of the rest of the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvin {

// A version's parts as views of the text it was parsed from, which must outlive them: for a
// reader that must not copy, as the scan of a runtime's version folders, which parses every name.
// parse and compare give exactly version_number's results.
struct version_view {
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t patch = -1;
  std::string_view pre_release;  // empty, or "-" and the identifiers
  std::string_view build;        // empty, or "+" and the identifiers

  // As version_number::parse: "1.2.3-rc.1+b.7" => (1,2,3,"-rc.1","+b.7"), the two texts within
  // the one given. On failure out is left untouched.
  static bool parse(std::string_view text, version_view& out, bool release_only);
  // As version_number::compare; the build part is ignored.
  int compare(const version_view& other) const;
};

struct version_number {
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t patch = -1;
  std::string pre_release;  // empty, or "-" and the identifiers
  std::string build;        // empty, or "+" and the identifiers

  // The default value (-1.-1.-1) means "no version"; every parsed value is greater than it.
  version_number() = default;
  version_number(std::int32_t major_number, std::int32_t minor_number, std::int32_t patch_number);
  // The texts are taken as given, without validation.
  version_number(std::int32_t major_number, std::int32_t minor_number, std::int32_t patch_number,
                 std::string pre_release_text, std::string build_text);

  // "6.0.16" => (6,0,16); "1.2.3-rc.1+b.7" => (1,2,3,"-rc.1","+b.7"); "01.2.3", "1.2", "1.2.3.4"
  // fail. With release_only only the bare form parses. A number above 2147483647 fails. On
  // failure `out` is left untouched.
  static bool parse(const std::string& text, version_number& out, bool release_only);

  // Sign of the precedence of *this against other: numbers first, then the pre-release part
  // (a release follows its pre-releases); the build part is ignored.
  int compare(const version_number& other) const;

  // "1.2.3-rc.1+b.7"; the default value prints as "-1.-1.-1".
  std::string to_text() const;

  // The value as views of its own texts, valid while it is unchanged.
  version_view view() const;
};

bool operator==(const version_number& left, const version_number& right);
bool operator<(const version_number& left, const version_number& right);

// "007" => 7; "", "-1", "1a", " 1" fail with `out` untouched. Values above 4294967295 fail.
bool parse_unsigned(const std::string& text, std::uint32_t& out);

// Position of the first non-digit at or after start, or std::string::npos when there is none
// (also when start is at or past the end). "12a", 0 => 2; "123", 1 => npos.
std::size_t first_non_digit(const std::string& text, std::size_t start);

// "" => true; "-rc.1", "+007", "--" => true; "-01", "-a..b", "+", "-a_b", "x" => false.
bool is_valid_suffix(const std::string& text);

}  // namespace tarvin
