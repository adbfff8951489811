/*
 * Checks how version texts are parsed, printed and ordered, along with the digit and suffix
 * helpers beside them. Two shared tables of texts feed the parse tests, the print round trip and
 * the test of the default value, so one new row there extends several tests. The ordering tests
 * mostly parse their texts first and then compare the values in both directions. Texts that parse
 * would refuse reach compare through the constructor, which stores them unchecked.
 */
#include "version/version_number.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvin {
namespace {

// The -1 and empty defaults equal those of an unset version, but for a refused text they are never
// read, so such rows stop after the two flags.
struct parse_row {
  // A std::string rather than a char pointer, so that a row can hold an embedded NUL by giving its
  // length.
  std::string text;
  bool parses;               // with release_only clear
  bool parses_release_only;  // with release_only set; a success always gives the same fields
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t patch = -1;
  // Kept with its leading '-', as build is with its '+', so that printing can append both as they
  // stand.
  std::string pre_release = {};
  std::string build = {};
};

// Operator== ignores the build part, so field checks look at every field directly.
void expect_fields(const version_number& actual, std::int32_t major, std::int32_t minor,
                   std::int32_t patch, const std::string& pre_release, const std::string& build) {
  EXPECT_EQ(actual.major, major);
  EXPECT_EQ(actual.minor, minor);
  EXPECT_EQ(actual.patch, patch);
  EXPECT_EQ(actual.pre_release, pre_release);
  EXPECT_EQ(actual.build, build);
}

// The table is built on the first call and then shared by reference, so tests must not depend on
// changing it.
const std::vector<parse_row>& documented_rows() {
  // A leading zero is refused in the three numbers and in all-digit pre-release identifiers, so
  // "-beta.01" fails. "-01a" passes because a letter makes it text, and "+build.007" passes
  // because build identifiers have no such rule. A hyphen is an ordinary identifier character,
  // which makes "1.2.3--" a pre-release whose one identifier is "-". The row with an explicit
  // length of 6 includes the NUL; a plain literal would end before it and parse as 1.2.3.
  static const std::vector<parse_row> rows = {
      {"1.2.3", true, true, 1, 2, 3},
      {"0.2.3", true, true, 0, 2, 3},
      {"6.0.16", true, true, 6, 0, 16},
      {"0.0.0", true, true, 0, 0, 0},
      {"01.2.3", false, false},
      {"1.02.3", false, false},
      {"1.2.03", false, false},
      {"00.1.2", false, false},
      {"1.2", false, false},
      {"1", false, false},
      {"", false, false},
      {"1.2.", false, false},
      {"1..3", false, false},
      {".1.2", false, false},
      {"1.2.3.4", false, false},
      {"1.2.3x", false, false},
      {"1.2.3 ", false, false},
      {" 1.2.3", false, false},
      {std::string("1.2.3\0", 6), false, false},
      {"1.2.-1", false, false},
      {"1.2.+b", false, false},
      {"-1.2.3", false, false},
      {"+1.2.3", false, false},
      {"1.2.3-beta.1", true, false, 1, 2, 3, "-beta.1"},
      {"6.0.16-rc.2.5", true, false, 6, 0, 16, "-rc.2.5"},
      {"1.2.3-beta.01", false, false},
      {"1.2.3-0", true, false, 1, 2, 3, "-0"},
      {"1.2.3-0a", true, false, 1, 2, 3, "-0a"},
      {"1.2.3-01a", true, false, 1, 2, 3, "-01a"},
      {"1.2.3-00", false, false},
      {"1.2.3+build", true, false, 1, 2, 3, "", "+build"},
      {"1.2.3+build.007", true, false, 1, 2, 3, "", "+build.007"},
      {"1.2.3-beta+exp.sha.7f3a", true, false, 1, 2, 3, "-beta", "+exp.sha.7f3a"},
      {"1.2.3-", false, false},
      {"1.2.3+", false, false},
      {"1.2.3-beta+", false, false},
      {"1.0.0-+", false, false},
      {"1.2.3-a..b", false, false},
      {"1.2.3-a.", false, false},
      {"1.2.3-.a", false, false},
      {"1.2.3-a_b", false, false},
      {"1.2.3-\xc3\xa9", false, false},
      {"1.2.3+a+b", false, false},
      {"1.2.3-a+b+c", false, false},
      {"1.2.3--", true, false, 1, 2, 3, "--"},
      {"1.2.3-x.-", true, false, 1, 2, 3, "-x.-"},
      {"1.2.3+-", true, false, 1, 2, 3, "", "+-"},
  };
  return rows;
}

// Numbers above the signed 32-bit range are refused outright, never wrapped.
const std::vector<parse_row>& range_rows() {
  // Each of the three fields is tried at 2147483647, the largest accepted value, and one above it.
  // Suffixes are added at the limit too, since a number followed by '-' or '+' must meet the same
  // check as one that ends the text. In the last rows, 4294967296 would wrap to 0 in 32 bits and
  // 18446744073709551617 to 1 in 64 bits, both of which would pass for valid fields.
  static const std::vector<parse_row> rows = {
      {"2147483646.0.0", true, true, 2147483646, 0, 0},
      {"2147483647.0.0", true, true, 2147483647, 0, 0},
      {"2147483648.0.0", false, false},
      {"0.2147483647.0", true, true, 0, 2147483647, 0},
      {"0.2147483648.0", false, false},
      {"0.0.2147483647", true, true, 0, 0, 2147483647},
      {"0.0.2147483648", false, false},
      {"0.0.2147483647-a+b", true, false, 0, 0, 2147483647, "-a", "+b"},
      {"0.0.2147483648-a", false, false},
      {"0.0.2147483648+b", false, false},
      // These wrap to small values in 32 or 64 bits if overflow goes unnoticed.
      {"4294967295.0.0", false, false},
      {"4294967296.0.0", false, false},
      {"0.18446744073709551617.0", false, false},
      {"0.0.99999999999999999999", false, false},
  };
  return rows;
}

// Returns a fresh copy, so appending leaves the static tables alone. A range-for over the result
// keeps the temporary alive for the whole loop.
std::vector<parse_row> all_rows() {
  std::vector<parse_row> rows = documented_rows();
  rows.insert(rows.end(), range_rows().begin(), range_rows().end());
  return rows;
}

void check_parse_rows(const std::vector<parse_row>& rows) {
  for (const parse_row& row : rows) {
    for (const bool release_only : {false, true}) {
      SCOPED_TRACE("text \"" + row.text + "\", release_only " + (release_only ? "set" : "clear"));
      const bool expected = release_only ? row.parses_release_only : row.parses;
      // Declared inside the loop so that fields from an earlier success cannot satisfy a later
      // check.
      version_number parsed;
      // An assertion, because the fields mean nothing once the outcome is wrong; it leaves this
      // helper and so skips the remaining rows.
      ASSERT_EQ(version_number::parse(row.text, parsed, release_only), expected);
      if (!expected) continue;
      expect_fields(parsed, row.major, row.minor, row.patch, row.pre_release, row.build);
    }
  }
}

TEST(VersionParse, DocumentedTexts) { check_parse_rows(documented_rows()); }

TEST(VersionParse, NumberRangeLimits) { check_parse_rows(range_rows()); }

TEST(VersionParse, FailureLeavesOutValueUntouched) {
  for (const parse_row& row : all_rows()) {
    for (const bool release_only : {false, true}) {
      // Skips the combinations that succeed. "1.2.3-beta.1" is therefore tried only with
      // release_only set, a refusal that can come after all three numbers have been read.
      if (release_only ? row.parses_release_only : row.parses) continue;
      SCOPED_TRACE("text \"" + row.text + "\", release_only " + (release_only ? "set" : "clear"));
      // Every field differs from the default, so a parse that cleared its output before failing
      // would show up as well as one that stored partial results.
      version_number out(7, 8, 9, "-keep", "+this");
      EXPECT_FALSE(version_number::parse(row.text, out, release_only));
      expect_fields(out, 7, 8, 9, "-keep", "+this");
    }
  }
}

// The new text has neither suffix, so the old "-old" and "+old" must be emptied and not just left
// unassigned.
TEST(VersionParse, SuccessReplacesEveryField) {
  version_number out(7, 8, 9, "-old", "+old");
  ASSERT_TRUE(version_number::parse("1.2.3", out, false));
  expect_fields(out, 1, 2, 3, "", "");
}

// An exact round trip is possible because parse refuses leading zeros and plus signs, which leaves
// one spelling for each number, and the suffixes are kept as text.
TEST(VersionPrint, EveryParsedTextPrintsBackExactly) {
  for (const parse_row& row : all_rows()) {
    if (!row.parses) continue;
    SCOPED_TRACE(row.text);
    version_number parsed;
    ASSERT_TRUE(version_number::parse(row.text, parsed, false));
    EXPECT_EQ(parsed.to_text(), row.text);
  }
}

TEST(VersionPrint, NumbersAndTextsAsStored) {
  struct row {
    version_number value;
    std::string expected;
  };
  // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit in a
  // 32-bit int, and the minus sign applies only after the literal has its type.
  const std::vector<row> rows = {
      {version_number(), "-1.-1.-1"},
      {version_number(1, 2, 3), "1.2.3"},
      {version_number(-5, 0, 2147483647), "-5.0.2147483647"},
      {version_number(-2147483647 - 1, 10, 0), "-2147483648.10.0"},
      // Texts given to the constructor are stored and printed without any checking.
      {version_number(1, 2, 3, "not valid", "+x+y"), "1.2.3not valid+x+y"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(r.value.to_text(), r.expected);
  }
}

// A parsed major is at least 0, so the unset -1 settles the order at the first field, even against
// 0.0.0.
TEST(VersionDefault, IsUnsetAndBelowEveryParsedValue) {
  const version_number unset;
  expect_fields(unset, -1, -1, -1, "", "");
  EXPECT_TRUE(unset == version_number());
  for (const parse_row& row : all_rows()) {
    if (!row.parses) continue;
    SCOPED_TRACE(row.text);
    version_number parsed;
    ASSERT_TRUE(version_number::parse(row.text, parsed, false));
    EXPECT_TRUE(unset < parsed);
    EXPECT_FALSE(parsed < unset);
    EXPECT_FALSE(parsed == unset);
  }
}

// Uses EXPECT_TRUE because the fatal ASSERT forms cannot be used in a function that returns a
// value. On failure the test is marked failed and continues with the unset version.
version_number parsed_or_fail(const std::string& text) {
  version_number value;
  EXPECT_TRUE(version_number::parse(text, value, false)) << text;
  return value;
}

// Tests rely only on the sign of compare, so its result is reduced to -1, 0 or 1 first: 5 gives 1
// - 0 = 1, and -3 gives 0 - 1 = -1.
int sign_of(int value) { return (value > 0) - (value < 0); }

// Checks every ordered pair, neighbours included: a[i] < a[j] exactly when i < j, compare agrees
// in sign, and each value equals only itself.
void expect_strictly_ascending(const std::vector<std::string>& chain) {
  // Comparing all pairs, not just neighbours, also catches an order that is not transitive; a
  // chain of ten texts makes 100 comparisons.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      SCOPED_TRACE(chain[i] + " against " + chain[j]);
      const version_number a = parsed_or_fail(chain[i]);
      const version_number b = parsed_or_fail(chain[j]);
      // For i = 0 and j = 1 this is 0 - 1 = -1, for the reverse 1, and on the diagonal 0.
      const int expected = (i > j) - (i < j);
      EXPECT_EQ(sign_of(a.compare(b)), expected);
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a == b, i == j);
    }
  }
}

TEST(VersionCompare, ReleaseAndPreReleaseChain) {
  // Numeric identifiers order by value, so beta.2 comes before beta.11, though as text '1' sorts
  // below '2'. A shorter list comes before a longer one that it begins (alpha, alpha.1), a number
  // before a word (alpha.1, alpha.beta), and any pre-release before its release.
  expect_strictly_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.0",
                             "1.10.0"});
}

TEST(VersionCompare, IdentifierKindChain) {
  // An all-digit identifier comes before any that holds another character, so "1" precedes "-".
  // The rest follow ASCII: '-' is 0x2d, '1' 0x31, 'A' 0x41 and 'a' 0x61. "a.b" precedes "ab"
  // because its first identifier, "a", is already the smaller.
  expect_strictly_ascending({"1.0.0-1", "1.0.0--", "1.0.0-1a", "1.0.0-A", "1.0.0-a", "1.0.0-a.b",
                             "1.0.0-ab", "1.0.0-alpha", "1.0.0-alphabet"});
}

TEST(VersionCompare, NumberFieldsThenPreRelease) {
  // The pre-release counts only when all three numbers are equal: 1.0.0-zzz is above 0.1.1 but
  // below 1.0.0.
  expect_strictly_ascending({"0.0.0-0", "0.0.0", "0.0.1", "0.1.0", "0.1.1", "1.0.0-zzz", "1.0.0",
                             "1.99.99", "2.0.0", "2147483647.2147483647.2147483647"});
}

struct compare_row {
  std::string left;
  std::string right;
  int expected;  // sign of left.compare(right)
};

void check_compare_rows(const std::vector<compare_row>& rows) {
  for (const compare_row& row : rows) {
    SCOPED_TRACE(row.left + " against " + row.right);
    const version_number a = parsed_or_fail(row.left);
    const version_number b = parsed_or_fail(row.right);
    EXPECT_EQ(sign_of(a.compare(b)), row.expected);
    // The swapped comparison must give the opposite sign, so a row needs writing in one direction
    // only.
    EXPECT_EQ(sign_of(b.compare(a)), -row.expected);
    EXPECT_EQ(a == b, row.expected == 0);
    EXPECT_EQ(a < b, row.expected < 0);
    EXPECT_EQ(b < a, row.expected > 0);
  }
}

TEST(VersionCompare, BuildPartIsIgnored) {
  // In the rows with +zzz on the left and +a on the right, the build parts would order the other
  // way, so using them at any point would flip the expected -1.
  check_compare_rows({
      {"1.2.3+a", "1.2.3+b", 0},
      {"1.2.3", "1.2.3+b", 0},
      {"1.2.3-rc.1+a", "1.2.3-rc.1+zz.9", 0},
      {"1.2.3-rc.1+zzz", "1.2.3-rc.2+a", -1},
      {"1.2.3+zzz", "1.2.4+a", -1},
      {"1.2.3-zzz", "1.2.3", -1},
  });
}

// Identifiers too large for 32 bits still order by value, never as text and never wrapped.
TEST(VersionCompare, HugeNumericPreReleaseIdentifiers) {
  // The first pair has 20 digits against 21; as text '9' would beat '1' and reverse the result.
  // The pair ending in 8 and 9 differs only in its last digit, which a conversion to floating
  // point would lose. Size does not matter against a word: even twenty nines stay below "a" and
  // "0a".
  check_compare_rows({
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000", -1},
      {"1.0.0-99999999999999999999", "1.0.0-5", 1},
      {"1.0.0-99999999999999999998", "1.0.0-99999999999999999999", -1},
      {"1.0.0-99999999999999999999", "1.0.0-99999999999999999999", 0},
      {"1.0.0-4294967295", "1.0.0-4294967296", -1},
      {"1.0.0-4294967296", "1.0.0-4294967294", 1},
      // 2^32 + 1 and 2^64 + 1: wrapping would make them 1.
      {"1.0.0-4294967297", "1.0.0-2", 1},
      {"1.0.0-rc.18446744073709551617", "1.0.0-rc.2", 1},
      {"1.0.0-99999999999999999999", "1.0.0-a", -1},
      {"1.0.0-99999999999999999999", "1.0.0-0a", -1},
      {"1.0.0-rc.99999999999999999999.a", "1.0.0-rc.99999999999999999999.b", -1},
  });
}

// Parse never lets a byte above 0x7f through, but values built directly may hold one; such
// bytes order above every ASCII byte.
TEST(VersionCompare, ConstructedIdentifierBytesAreUnsigned) {
  // As unsigned bytes, 'z' is 122, 0xc3 is 195 and 0xff is 255. Where char is signed, the last two
  // would be negative and fall below 'z' if compared directly.
  const version_number high(1, 0, 0, "-\xff", "");
  const version_number accented(1, 0, 0, "-\xc3\xa9", "");
  const version_number letter(1, 0, 0, "-z", "");
  EXPECT_TRUE(letter < accented);
  EXPECT_TRUE(accented < high);
  EXPECT_TRUE(letter < high);
}

// Values built from texts that parse would refuse must still compare without harm (the
// sanitizers watch the indexing) and consistently in both directions.
TEST(VersionCompare, UnvalidatedTextsCompareSafely) {
  // Covers empty identifiers, lone separators, leading zeros, a missing '-' and a '+' in the
  // pre-release field. These are given to the constructor because parse would never yield them.
  const std::vector<std::string> texts = {"-",   "x",   "-a",  "-a.", "-..", "-.",   "-01",
                                          "-1",  "-00", "-0",  "-1.", "-1.0", "-\xff", "+b"};
  for (const std::string& left : texts) {
    for (const std::string& right : texts) {
      SCOPED_TRACE("\"" + left + "\" against \"" + right + "\"");
      const version_number a(1, 0, 0, left, "");
      const version_number b(1, 0, 0, right, "");
      EXPECT_EQ(sign_of(a.compare(b)), -sign_of(b.compare(a)));
      // A result of 0 is required only for identical texts. How two different malformed texts
      // order is left open, apart from the opposite signs checked above.
      if (left == right) {
        EXPECT_EQ(a.compare(b), 0);
      }
    }
  }
}

TEST(VersionParseUnsigned, Texts) {
  struct row {
    std::string text;
    bool parses;
    std::uint32_t value;
  };
  // Leading zeros are accepted here, unlike in the fields of a version, and the limit is that of
  // unsigned 32 bits. "0004294967295" has 13 digits and still fits, so the number of digits alone
  // cannot decide overflow. 18446744073709551616 is 2^64, which would wrap to 0 in 64 bits.
  const std::vector<row> rows = {
      {"0", true, 0},
      {"7", true, 7},
      {"007", true, 7},
      {"4294967294", true, 4294967294U},
      {"4294967295", true, 4294967295U},
      {"0004294967295", true, 4294967295U},
      {"4294967296", false, 0},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1a", false, 0},
      {"0x1", false, 0},
      {"1.0", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("\"" + r.text + "\"");
    // No row holds this value, so finding it afterwards shows that a refused text left the output
    // alone.
    std::uint32_t out = 12345;
    ASSERT_EQ(parse_unsigned(r.text, out), r.parses);
    EXPECT_EQ(out, r.parses ? r.value : 12345U);
  }
}

TEST(VersionFirstNonDigit, Positions) {
  constexpr std::size_t none = std::string::npos;
  struct row {
    std::string text;
    std::size_t start;
    std::size_t expected;
  };
  // The result is an index into the whole text, not an offset from start: "1.2" from 1 gives 1.
  // Characters before start are ignored, so "a12" from 1 finds nothing, and a start past the end,
  // such as 10 in "12a", gives npos as well.
  const std::vector<row> rows = {
      {"12a", 0, 2}, {"12a", 2, 2},   {"12a", 3, none}, {"12a", 10, none}, {"123", 1, none},
      {"", 0, none}, {"abc", 0, 0},   {"a12", 1, none}, {"1.2", 1, 1},     {"9-x", 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("\"" + r.text + "\" from " + std::to_string(r.start));
    EXPECT_EQ(first_non_digit(r.text, r.start), r.expected);
  }
}

TEST(VersionSuffix, Validity) {
  struct row {
    std::string text;
    bool valid;
  };
  // A suffix is one part with its own sign, or empty when there is none, so "-a+b" is refused here
  // although parse accepts both parts after a version. Leading zeros matter only after '-' and
  // only in all-digit identifiers: "-00" fails, while "+00" and "-01a" pass. The bytes 0x80 and
  // 0xff are negative where char is signed, so they catch a character test that mishandles such
  // values.
  const std::vector<row> rows = {
      {"", true},
      {"-rc.1", true},
      {"-A-Z.a-z.0-9", true},
      {"-0", true},
      {"-0.0", true},
      {"-0a", true},
      {"-01a", true},
      {"--", true},
      {"-1.-", true},
      {"+-", true},
      {"+007", true},
      {"+rc.01", true},
      {"+00", true},
      {"-01", false},
      {"-00", false},
      {"-rc.01", false},
      {"-", false},
      {"+", false},
      {"-a..b", false},
      {"-a.", false},
      {"-.a", false},
      {".a", false},
      {"x", false},
      {"a-b", false},
      {"-a_b", false},
      {"-a+b", false},
      {"+a+b", false},
      {"-a b", false},
      {"-a\x01", false},
      {std::string("-a\0", 3), false},
      {"-\x7f", false},
      {"-\x80", false},
      {"-\xff", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("\"" + r.text + "\"");
    EXPECT_EQ(is_valid_suffix(r.text), r.valid);
  }
}

}  // namespace
}  // namespace tarvin
