// version_number on arbitrary bytes. The parser and the comparison are held against a second,
// deliberately naive model of the same rules (split at "+", then "-", then "."; pre-release parts
// compared as lists), and against the properties the newest-version choice relies on: a failed
// parse changes nothing, printing gives back the text, the build part never counts, and every
// parsed value follows the unset one.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "version/version_number.h"

namespace {

using tarvin::version_number;
using tarvin::fuzz::escaped;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text counts as no number, so the callers below need no length check of their own before
// they read a first character or add up digits.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Returns at least one part and keeps empty ones: "1..2" gives "1", "", "2", and empty text gives
// a single empty part. The callers depend on this to reject stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    // Text that ends in a dot leaves s empty here, and the next pass still records that empty last
    // part.
    s.remove_prefix(dot + 1);
  }
}

// Dot-separated identifiers of letters, digits and "-"; numeric pre-release ones without
// leading zeros.
bool model_identifiers(std::string_view s, bool pre_release) {
  for (const std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (const char c : id) {
      const bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // A lone "0" passes because of the length test, "01" fails, and "0a" passes because it is not
    // all digits. In a build part even "007" is allowed.
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

bool model_number(std::string_view s, std::int32_t& out) {
  // The largest accepted value, 2147483647, has ten digits, so the length limit turns away no
  // valid number and keeps the 64-bit sum below from overflowing.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : s) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  // 2147483648 still has ten digits and is stopped here. The result is written only after this
  // test, so a rejected number leaves out alone.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

std::optional<version_number> model_parse(std::string_view text) {
  // The build part has to come off before "-" is searched for, because it may contain hyphens
  // itself: "1.0.0+a-b" has no pre-release. A second "+" stays in the build part and fails the
  // identifier check.
  const std::size_t plus = text.find('+');
  const std::string_view left = text.substr(0, plus);
  // The "+" stays in the part, which tells "1.2.3" (no build) from "1.2.3+" (build "+"). The
  // latter is rejected, since what follows the mark is one empty identifier.
  const std::string_view build = plus == std::string_view::npos ? std::string_view{} : text.substr(plus);
  if (!build.empty() && !model_identifiers(build.substr(1), false)) return std::nullopt;
  // Only the first hyphen separates; later ones belong to the pre-release, so "1.0.0-a-b" has the
  // pre-release "-a-b".
  const std::size_t minus = left.find('-');
  const std::string_view core = left.substr(0, minus);
  const std::string_view pre = minus == std::string_view::npos ? std::string_view{} : left.substr(minus);
  if (!pre.empty() && !model_identifiers(pre.substr(1), true)) return std::nullopt;
  const std::vector<std::string_view> numbers = split_dots(core);
  if (numbers.size() != 3) return std::nullopt;
  std::int32_t n[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!model_number(numbers[static_cast<std::size_t>(i)], n[i])) return std::nullopt;
  }
  return version_number(n[0], n[1], n[2], std::string(pre), std::string(build));
}

// A compare may return any positive or negative int, so results are reduced to -1, 0 or 1 before
// they are held against each other.
int sign(int v) { return (v > 0) - (v < 0); }

// Compares instead of subtracting, because it also serves unsigned sizes, whose difference would
// wrap around.
template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric identifiers order by value at any length (the implementation's chosen behaviour beyond
// 32 bits as well): without leading zeros, more digits means greater.
int model_compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // For an identifier of zeros only, the search finds nothing and the minimum with the size
    // strips it to empty text, so "0" and "00" would compare equal.
    const std::size_t az = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t bz = std::min(b.find_first_not_of('0'), b.size());
    a.remove_prefix(az);
    b.remove_prefix(bz);
    // "9" comes before "10" because it is shorter, where plain text order would put it after. At
    // equal length, text order and numeric order agree.
    if (a.size() != b.size()) return three_way(a.size(), b.size());
    return sign(a.compare(b));
  }
  // A numeric identifier comes before one with a letter or hyphen, whatever its value: "999"
  // precedes "a".
  if (an) return -1;
  if (bn) return 1;
  return sign(a.compare(b));
}

// The build parts are not looked at, so versions that differ only there compare as 0.
int model_compare(const version_number& a, const version_number& b) {
  if (a.major != b.major) return three_way(a.major, b.major);
  if (a.minor != b.minor) return three_way(a.minor, b.minor);
  if (a.patch != b.patch) return three_way(a.patch, b.patch);
  // A release follows each of its pre-releases.
  if (a.pre_release.empty() && b.pre_release.empty()) return 0;
  if (a.pre_release.empty()) return 1;
  if (b.pre_release.empty()) return -1;
  // Dropping the leading "-" needs a non-empty pre-release on both sides, which the returns above
  // ensure.
  const auto x = split_dots(std::string_view(a.pre_release).substr(1));
  const auto y = split_dots(std::string_view(b.pre_release).substr(1));
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (const int c = model_compare_identifier(x[i], y[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the shorter list comes first: "-alpha" against "-alpha.1"
  // compares 1 with 2 and gives -1.
  return three_way(x.size(), y.size());
}

std::string describe(const version_number& v) {
  return "(" + std::to_string(v.major) + ", " + std::to_string(v.minor) + ", " + std::to_string(v.patch) +
         ", \"" + escaped(v.pre_release) + "\", \"" + escaped(v.build) + "\")";
}

// Unlike ==, this includes the build part, so a parse that lost or altered it is noticed.
bool same_fields(const version_number& a, const version_number& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release &&
         a.build == b.build;
}

// Leading zeros are accepted here, unlike in model_number, so the length has no bound. The limit
// is therefore tested after each digit, which keeps the 64-bit value from overflowing: 4294967295
// passes, and 4294967296 is refused at its last digit.
bool model_unsigned(std::string_view s, std::uint32_t& out) {
  if (!all_digits(s)) return false;
  std::uint64_t value = 0;
  for (const char c : s) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Parses text both ways and checks everything that holds for a single text; returns the value
// when it parsed.
std::optional<version_number> parse_checked(const std::string& text) {
  // Every field starts with a recognisable value, so a failed parse that cleared or half filled
  // its output shows up as a difference.
  const version_number sentinel(7, 8, 9, "-sentinel", "+kept");
  version_number out = sentinel;
  const bool ok = version_number::parse(text, out, false);
  const std::optional<version_number> model = model_parse(text);

  FUZZ_CHECK(ok == model.has_value(), "parse(\"" + escaped(text) + "\") gave " + (ok ? "true" : "false") +
                                          ", the model " + (model ? "accepts" : "rejects") + " it");
  if (!ok) {
    FUZZ_CHECK(same_fields(out, sentinel),
               "failed parse of \"" + escaped(text) + "\" changed the value to " + describe(out));
  } else {
    FUZZ_CHECK(same_fields(out, *model),
               "parse(\"" + escaped(text) + "\") gave " + describe(out) + ", the model " + describe(*model));
    FUZZ_CHECK(out.to_text() == text,
               "\"" + escaped(text) + "\" prints back as \"" + escaped(out.to_text()) + "\"");
    FUZZ_CHECK(out.major >= 0 && out.minor >= 0 && out.patch >= 0, describe(out));
    FUZZ_CHECK(tarvin::is_valid_suffix(out.pre_release) && tarvin::is_valid_suffix(out.build), describe(out));
    // is_valid_suffix takes either mark, so it alone would let a "+" part pass as the pre-release;
    // these two checks tie each mark to its field.
    FUZZ_CHECK(out.pre_release.empty() || out.pre_release[0] == '-', describe(out));
    FUZZ_CHECK(out.build.empty() || out.build[0] == '+', describe(out));

    // This must hold even for "0.0.0-0", the lowest version that parses, so the unset value may
    // not compare equal to a zero version.
    const version_number unset;
    FUZZ_CHECK(
        unset < out && !(out < unset) && !(out == unset) && unset.compare(out) < 0 && out.compare(unset) > 0,
        describe(out) + " does not follow the unset value");
    FUZZ_CHECK(out.compare(out) == 0 && out == out && !(out < out),
               describe(out) + " is not equal to itself");

    // The views lie in the text itself, where its two parts are: the version choice moves them
    // along with a copy of the name.
    tarvin::version_view view;
    FUZZ_CHECK(tarvin::version_view::parse(text, view, false),
               "version_view rejects \"" + escaped(text) + "\"");
    // Equal contents would not show where a view points, so the addresses are checked too. In
    // "1.2.3-rc+b", of 10 characters, the build view must end at 10 and the pre-release view at 8,
    // where the build starts. For an empty view the address is not checked.
    const char* const end = text.data() + text.size();
    FUZZ_CHECK(
        view.build == out.build && (view.build.empty() || view.build.data() + view.build.size() == end),
        "the build view of \"" + escaped(text) + "\" is not its end");
    FUZZ_CHECK(view.pre_release == out.pre_release &&
                   (view.pre_release.empty() ||
                    view.pre_release.data() + view.pre_release.size() == end - view.build.size()),
               "the pre-release view of \"" + escaped(text) + "\" is not before its build part");
  }

  // release_only accepts exactly the bare form, and produces the same value for it.
  version_number release = sentinel;
  const bool release_ok = version_number::parse(text, release, true);
  const bool bare = ok && out.pre_release.empty() && out.build.empty();
  FUZZ_CHECK(release_ok == bare,
             "release_only parse of \"" + escaped(text) + "\" gave " + (release_ok ? "true" : "false"));
  FUZZ_CHECK(same_fields(release, release_ok ? out : sentinel),
             "release_only parse of \"" + escaped(text) + "\" left " + describe(release));
  // Hands on the parser's own value, not the model's, so the comparisons between texts run on what
  // the parser really produced.
  if (ok) return out;
  return std::nullopt;
}

// The helpers the parser is built from, on the same bytes.
void check_helpers(const std::string& text) {
  // Both start from the same number, so one comparison covers a correct result after success and
  // an untouched output after failure.
  std::uint32_t number = 12345;
  std::uint32_t expected = 12345;
  const bool ok = tarvin::parse_unsigned(text, number);
  const bool model_ok = model_unsigned(text, expected);
  FUZZ_CHECK(ok == model_ok && number == expected,
             "parse_unsigned(\"" + escaped(text) + "\") gave " + std::to_string(number));

  // The last start lies past the end: the model's loop does not run then, and the expected answer
  // is npos, not an out-of-range access.
  for (std::size_t start : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size(), text.size() + 3}) {
    std::size_t model = std::string::npos;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (!is_digit(text[i])) {
        model = i;
        break;
      }
    }
    FUZZ_CHECK(tarvin::first_non_digit(text, start) == model,
               "first_non_digit(\"" + escaped(text) + "\", " + std::to_string(start) + ")");
  }

  // The mark decides the rule for leading zeros: "-01" is invalid, "+01" is valid. Empty text is a
  // valid suffix.
  const bool suffix_model =
      text.empty() || ((text[0] == '-' || text[0] == '+') &&
                       model_identifiers(std::string_view(text).substr(1), text[0] == '-'));
  FUZZ_CHECK(tarvin::is_valid_suffix(text) == suffix_model, "is_valid_suffix(\"" + escaped(text) + "\")");
}

void check_pair(const version_number& a, const version_number& b) {
  const int ab = sign(a.compare(b));
  const int ba = sign(b.compare(a));
  const std::string both = describe(a) + " and " + describe(b);
  FUZZ_CHECK(ab == -ba, "compare is not antisymmetric for " + both);
  FUZZ_CHECK(ab == model_compare(a, b), "compare gives " + std::to_string(ab) + ", the model " +
                                            std::to_string(model_compare(a, b)) + ", for " + both);
  FUZZ_CHECK((a == b) == (ab == 0) && (a < b) == (ab < 0), "== or < disagrees with compare for " + both);
}

// other_build must be empty or a well-formed "+" part, since it is also parsed as text. The swap
// relies on to_text ending with the build: "1.2.3-rc+b" loses 2 characters and becomes
// "1.2.3-rc+fuzz.007".
void check_build_ignored(const version_number& a, const std::string& other_build) {
  const version_number rebuilt(a.major, a.minor, a.patch, a.pre_release, other_build);
  FUZZ_CHECK(
      a.compare(rebuilt) == 0 && rebuilt.compare(a) == 0 && a == rebuilt && !(a < rebuilt) && !(rebuilt < a),
      "the build part counted: " + describe(a) + " against " + describe(rebuilt));
  // The same through the parser: the text with its build swapped parses to an equal value.
  const std::string text = a.to_text().substr(0, a.to_text().size() - a.build.size()) + other_build;
  version_number reparsed;
  FUZZ_CHECK(version_number::parse(text, reparsed, false), "\"" + escaped(text) + "\" does not parse");
  // Equality ignores the build, so the new build has to be compared separately.
  FUZZ_CHECK(reparsed == a && reparsed.build == other_build,
             "\"" + escaped(text) + "\" gave " + describe(reparsed));
}

bool at_most(const version_number& a, const version_number& b) { return a.compare(b) <= 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  // The input also runs unsplit, so that newlines and NULs reach the parser and the helpers.
  parse_checked(whole);
  check_helpers(whole);

  // Three texts, one per line; the third is everything after the second newline.
  std::string texts[3];
  std::size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t nl = i < 2 ? whole.find('\n', from) : std::string::npos;
    // Once no newline is left, from is one past the size, and substr would throw there without the
    // minimum. For "1.0.0\n2.0.0", of 11 characters, from goes 0, 6, 12, and the third text is
    // empty.
    texts[i] =
        whole.substr(std::min(from, whole.size()), nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? whole.size() + 1 : nl + 1;
  }
  std::optional<version_number> v[3];
  for (int i = 0; i < 3; ++i) v[i] = parse_checked(texts[i]);

  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Includes each version paired with itself and both orders of every two.
      if (v[i] && v[j]) check_pair(*v[i], *v[j]);
    }
  }

  if (v[0] && v[1] && v[2]) {
    // Every order of the three, so that each chain a <= b <= c gets its turn.
    static constexpr int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) {
      const version_number& a = *v[o[0]];
      const version_number& b = *v[o[1]];
      const version_number& c = *v[o[2]];
      if (at_most(a, b) && at_most(b, c)) {
        FUZZ_CHECK(at_most(a, c),
                   "<= is not transitive over " + describe(a) + ", " + describe(b) + ", " + describe(c));
        if (a == b && b == c)
          FUZZ_CHECK(a == c, "== is not transitive over " + describe(a) + ", " + describe(c));
        // One strict step is enough to make the whole chain strict, even if the other step is an
        // equality.
        if (a < b || b < c) FUZZ_CHECK(a < c, "< is not transitive over " + describe(a) + ", " + describe(c));
      }
    }
  }

  for (int i = 0; i < 3; ++i) {
    if (!v[i]) continue;
    check_build_ignored(*v[i], "");
    // The leading zeros in "007" are deliberate input: they are allowed in a build part, though
    // not in a numeric pre-release identifier.
    check_build_ignored(*v[i], "+fuzz.007");
    for (int j = 0; j < 3; ++j) {
      if (v[j] && !v[j]->build.empty()) check_build_ignored(*v[i], v[j]->build);
    }
  }
  return 0;
}
