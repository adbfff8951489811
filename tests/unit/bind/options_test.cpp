/*
 * Checks how a command line turns into parsed_arguments and how names and raw bytes turn into text
 * fit for a line or for JSON. parse_arguments reports everything in the value it returns: after a
 * valid line error_reason is empty and the command in what tells which fields matter, after a
 * faulty one error_subject names the argument to blame. Valid lines are checked field by field,
 * faulty ones by table. The escaping tests give the same bytes to printable and json_string, which
 * differ in what they put in place of a byte they cannot show.
 */
#include "tools/bind/options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tarvin::bind {
namespace {

// The initializer_list lets calls write their arguments in braces. A vector does not convert to
// one, which is why the table of usage errors builds its argv itself.
parsed_arguments parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"tarvin-bind"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

// The whole text must be digits: signs, spaces, hex and exponents are refused, and so is zero in
// any length. Leading zeros do not mean octal, so 007 is 7. 18446744073709551615 is 2^64 - 1, the
// largest value that fits; one more must be refused and not wrap round to 0, although it has the
// same number of digits.
TEST(BindOptions, BundleOffsetIsAPositiveDecimal64BitNumber) {
  struct offset_case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const offset_case cases[] = {
      {"1", 1u},
      {"4294967296", 4294967296u},
      {"18446744073709551615", 18446744073709551615u},
      {"007", 7u},
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_bundle_offset(c.text), c.expected);
  }
}

TEST(BindOptions, ValidCommandLines) {
  {
    const parsed_arguments p = parse({"t", "o", "--app", "app.dll"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.what, command::bind);
    EXPECT_EQ(p.bind.template_path, "t");
    EXPECT_EQ(p.bind.output_path, "o");
    EXPECT_EQ(p.bind.app_name, "app.dll");
    // Options that were not given stay unset, which keeps them apart from options given with some
    // value.
    EXPECT_FALSE(p.bind.bundle_path || p.bind.bundle_offset || p.bind.app_file);
  }
  {
    // 4294967297 is 2^32 + 1, so an offset squeezed through 32 bits would come back as 1. The
    // options stand before the file names here, which must make no difference.
    const parsed_arguments p = parse({"--bundle-offset=4294967297", "--app-file", "name", "t", "o"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.app_file, "name");
    EXPECT_EQ(p.bind.bundle_offset, 4294967297u);
  }
  {
    // After "--" a leading dash is a file name.
    const parsed_arguments p = parse({"--app", "a", "--bundle", "b", "--", "-t", "-o"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.template_path, "-t");
    EXPECT_EQ(p.bind.bundle_path, "b");
  }
  EXPECT_EQ(parse({"show", "copy"}).what, command::show);
  EXPECT_EQ(parse({"show", "copy"}).show_path, "copy");
  EXPECT_EQ(parse({"--help"}).what, command::help);
  // A lone "t" would be a usage error for want of an output and an application, yet --version
  // after it still decides the command.
  EXPECT_EQ(parse({"t", "--version"}).what, command::version);
  EXPECT_EQ(parse({"./show", "o", "--app", "a"}).what, command::bind);
  {
    // The target takes the place of the template, so the first positional argument is already the
    // output and template_path stays empty.
    const parsed_arguments p = parse({"--target=linux-musl-arm64", "o", "--app", "a", "--force"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.target, "linux-musl-arm64");
    EXPECT_EQ(p.bind.template_path, "");
    EXPECT_EQ(p.bind.output_path, "o");
    EXPECT_TRUE(p.bind.force);
  }
  EXPECT_FALSE(parse({"t", "o", "--app", "a"}).bind.force);
  EXPECT_TRUE(parse({"show", "--json", "copy"}).show_json);
  EXPECT_FALSE(parse({"show", "copy"}).show_json);
}

// An argument that is wrong in itself is named; when something is missing, the blame falls on
// "command line", or on show for that command. Of two options that exclude each other the table
// expects --app rather than --app-file, and --bundle rather than --bundle-offset. "t t" is refused
// because the output would be the template itself.
TEST(BindOptions, UsageErrorsNameWhatIsWrong) {
  struct usage_case {
    std::vector<const char*> args;
    const char* subject;
  };
  const usage_case cases[] = {
      {{}, "command line"},
      {{"t"}, "command line"},
      {{"t", "o"}, "command line"},
      {{"t", "o", "extra", "--app", "a"}, "extra"},
      {{"t", "o", "--app"}, "--app"},
      {{"t", "o", "--app", ""}, "--app"},
      {{"t", "o", "--app", "a", "--app", "b"}, "--app"},
      {{"t", "o", "--app", "a", "--app-file", "f"}, "--app"},
      {{"t", "o", "--app-file="}, "--app-file"},
      {{"t", "o", "--app", "a", "--bundle", "b", "--bundle-offset", "5"}, "--bundle"},
      {{"t", "o", "--app", "a", "--bundle-offset", "0"}, "--bundle-offset"},
      {{"t", "o", "--app", "a", "--bundle-offset", "x"}, "--bundle-offset"},
      {{"t", "o", "--app", "a", "--bundle="}, "--bundle"},
      {{"t", "o", "--app", "a", "--frobnicate"}, "--frobnicate"},
      {{"t", "t", "--app", "a"}, "t"},
      {{"show"}, "show"},
      {{"show", "a", "b"}, "show"},
      {{"show", "a", "--app", "x"}, "show"},
      {{"show", "a", "--force"}, "show"},
      {{"show", "--json", "--json", "a"}, "--json"},
      {{"t", "o", "--app", "a", "--json"}, "--json"},
      {{"t", "o", "--app", "a", "--force=yes"}, "--force"},
      {{"t", "o", "--app", "/opt/app/a.dll"}, "--app"},
      {{"--target", "linux-arm", "t", "o", "--app", "a"}, "--target"},
      {{"--target", "linux-arm", "--app", "a"}, "command line"},
      {{"--target", "../linux-arm", "o", "--app", "a"}, "--target"},
      {{"--target", "Linux-ARM", "o", "--app", "a"}, "--target"},
      {{"--target=", "o", "--app", "a"}, "--target"},
  };
  for (const usage_case& c : cases) {
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    std::vector<const char*> argv{"tarvin-bind"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const parsed_arguments p = parse_arguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_NE(p.error_reason, "");
    EXPECT_EQ(p.error_subject, c.subject);
  }
  // The long name is a usage error too: it came from the command line.
  const std::string long_name(1025, 'a');
  // The length is checked while parsing, before there is a template to try the name on.
  EXPECT_EQ(parse({"t", "o", "--app", long_name.c_str()}).error_subject, "--app");
}

// The backslash is escaped as well, or two different names could print alike: a newline gives
// \x0a, while a name that spells out those four characters gives \x5cx0a.
TEST(BindOptions, PrintableEscapesOnlyWhatWouldBreakALine) {
  EXPECT_EQ(printable("app.dll"), "app.dll");
  // A hex escape in a C++ literal swallows all hex digits that follow. Here t ends it; a letter
  // from a to f in that place would change the byte.
  EXPECT_EQ(printable("\xc3\xa9t\xc3\xa9 x.dll"), "\xc3\xa9t\xc3\xa9 x.dll");
  EXPECT_EQ(printable("a\nb\tc\x7f"), "a\\x0ab\\x09c\\x7f");
  EXPECT_EQ(printable("a\\x0a"), "a\\x5cx0a");
}

// Every byte a line cannot show as itself gets the same \xNN form, whether it is a control
// character or a byte that UTF-8 does not allow there.
TEST(BindText, PrintableAndJsonShowEveryByteTheSameWay) {
  struct text_case {
    const char* name;
    std::string text;
    const char* printable;
    const char* json;
  };
  const text_case cases[] = {
      {"plain", "app.dll", "app.dll", "\"app.dll\""},
      {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"newline", "a\nb", "a\\x0ab", "\"a\\u000ab\""},
      {"byte 0xff", "a\xff", "a\\xff", "\"a\\ufffd\""},
      {"lone continuation byte", "\x80", "\\x80", "\"\\ufffd\""},
      {"cut sequence before ASCII", "\xe2\x82x", "\\xe2\\x82x", "\"\\ufffd\\ufffdx\""},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\"\\ufffd\\ufffd\""},
      {"overlong three bytes", "\xe0\x80\x80", "\\xe0\\x80\\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"UTF-16 surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"C1 control U+0085", "\xc2\x85", "\\xc2\\x85", "\"\\u0085\""},
      {"U+00A0 is printable", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
      {"quote and backslash", "\"\\", "\"\\x5c", "\"\\\"\\\\\""},
      {"DEL", "\x7f", "\\x7f", "\"\\u007f\""},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.text), c.printable);
    EXPECT_EQ(json_string(c.text), c.json);
  }
  // The explicit length is needed: without it the string would end at the NUL and hold only 61 0a.
  EXPECT_EQ(hex_bytes(std::string("a\n\0\xff", 4)), "610a00ff");
}

}  // namespace
}  // namespace tarvin::bind
