// The command line of the publisher's controls: the search policy, and the verify, extract,
// targets and signing commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy/slot_layout.h"
#include "tools/bind/options.h"

namespace tarvin::bind {
namespace {

// Puts a program name in front, as main would receive it. Taking a vector lets the table rows
// below be passed straight in. The argv array is gone when this returns; the strings it points to
// belong to the caller and live on.
parsed_arguments parse(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"tarvin-bind"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

// Options work both as "--name value" and as "--name=value". The search locations are combined as
// flags, so their order on the command line is lost: "runtime-dir,app" equals search_app |
// search_runtime_dir.
TEST(ControlOptions, SearchPolicyOptions) {
  {
    const parsed_arguments p = parse({"t", "o", "--app", "a", "--runtime-dir", "../runtime"});
    // An empty error_reason is how parse_arguments reports success, so it is asserted before the
    // other fields are read.
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.runtime_dir, "../runtime");
    EXPECT_FALSE(p.bind.search) << "the copy then searches everywhere";
  }
  {
    const parsed_arguments p =
        parse({"t", "o", "--app", "a", "--runtime-dir=rt", "--search=runtime-dir,app"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.search, search_app | search_runtime_dir);
  }
  {
    // With --target the template is no longer a positional argument, so the lone "o" is the
    // output. Leaving runtime-dir out of the list is fine here because no --runtime-dir was given.
    const parsed_arguments p = parse({"--target", "linux-arm", "o", "--app", "a", "--search", "app,global"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.bind.search, search_app | search_global);
    EXPECT_FALSE(p.bind.runtime_dir);
  }
  EXPECT_FALSE(parse({"t", "o", "--app", "a"}).bind.search);
  EXPECT_FALSE(parse({"t", "o", "--app", "a"}).bind.runtime_dir);
}

// The first argument selects the command, and its options may stand before or after the file
// names, as --json and --force show. The commands that read a copy keep its path in show_path, but
// sign has a path of its own in p.sign.
TEST(ControlOptions, Commands) {
  {
    const parsed_arguments p = parse({"verify", "--json", "copy"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.what, command::verify);
    EXPECT_EQ(p.show_path, "copy");
    EXPECT_TRUE(p.show_json);
  }
  {
    const parsed_arguments p = parse({"extract", "copy", "out.bundle", "--force"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.what, command::extract);
    EXPECT_EQ(p.show_path, "copy");
    EXPECT_EQ(p.extract_output, "out.bundle");
    EXPECT_TRUE(p.extract_force);
  }
  // Force has to be asked for; without the option it stays off.
  EXPECT_FALSE(parse({"extract", "copy", "out"}).extract_force);
  {
    const parsed_arguments p =
        parse({"verify", "copy", "--allowed-signers", "signers", "--identity=me@example.com"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.what, command::verify);
    EXPECT_EQ(p.allowed_signers, "signers");
    EXPECT_EQ(p.identity, "me@example.com");
  }
  {
    // Whatever follows --key is its value, even with a leading dash, so such a file name needs
    // neither "--" nor the "=" form.
    const parsed_arguments p = parse({"sign", "copy", "--key", "-key-named-like-an-option"});
    ASSERT_EQ(p.error_reason, "");
    EXPECT_EQ(p.what, command::sign);
    EXPECT_EQ(p.sign.path, "copy");
    EXPECT_EQ(p.sign.key, "-key-named-like-an-option");
    EXPECT_FALSE(p.sign.signature);
  }
  // The parsed result is a temporary that lives to the end of the whole expression, long enough
  // for the comparison.
  EXPECT_EQ(parse({"sign", "copy", "--signature", "copy.sig"}).sign.signature, "copy.sig");
  EXPECT_EQ(parse({"statement", "copy"}).what, command::statement);
  EXPECT_EQ(parse({"signature", "copy"}).what, command::signature);
  EXPECT_EQ(parse({"t", "o", "--app", "a", "--sign-key", "key"}).bind.sign_key, "key");
  EXPECT_EQ(parse({"targets"}).what, command::targets);
  EXPECT_TRUE(parse({"targets", "--json"}).show_json);
  // A template that happens to have a command's name is written as a path.
  EXPECT_EQ(parse({"./verify", "o", "--app", "a"}).what, command::bind);
}

// The subject shows where blame goes. An option that a command does not know is blamed on the
// command ("takes no options"), while a command's option on a plain bind line is blamed on the
// option ("belongs to"). Likewise "--search app,runtime-dir" without a directory is the fault of
// --search, but a --runtime-dir that the given list leaves out is the fault of --runtime-dir.
TEST(ControlOptions, UsageErrorsNameWhatIsWrong) {
  // The subject is compared whole, the reason only as a fragment, so the wording around that
  // fragment may change freely.
  struct usage_case {
    std::vector<const char*> args;
    const char* subject;
    const char* reason;
  };
  // One byte over the limit of 255. It is a named variable because the row keeps only the pointer
  // from c_str(), which must stay valid while the table is in use.
  const std::string long_dir(256, 'd');
  const usage_case cases[] = {
      {{"t", "o", "--app", "a", "--runtime-dir", "/opt/runtime"}, "--runtime-dir", "absolute"},
      {{"t", "o", "--app", "a", "--runtime-dir="}, "--runtime-dir", "needs a directory"},
      {{"t", "o", "--app", "a", "--runtime-dir", long_dir.c_str()}, "--runtime-dir", "255 bytes"},
      {{"t", "o", "--app", "a", "--runtime-dir", "a", "--runtime-dir", "b"},
       "--runtime-dir",
       "more than once"},
      {{"t", "o", "--app", "a", "--search="}, "--search", "at least one"},
      {{"t", "o", "--app", "a", "--search", "app,app"}, "--search", "more than once"},
      {{"t", "o", "--app", "a", "--search", "app,bogus"}, "--search", "'bogus' is not a location"},
      {{"t", "o", "--app", "a", "--search", "app,runtime-dir"}, "--search", "--runtime-dir"},
      {{"t", "o", "--app", "a", "--runtime-dir", "rt", "--search", "app,global"},
       "--runtime-dir",
       "never be searched"},
      {{"show", "c", "--runtime-dir", "rt"}, "show", "takes no options"},
      {{"show", "c", "--search", "app"}, "show", "takes no options"},
      {{"verify"}, "verify", "exactly one FILE"},
      {{"verify", "a", "b"}, "verify", "exactly one FILE"},
      {{"verify", "a", "--force"}, "verify", "takes no options"},
      {{"verify", "a", "--app", "x"}, "verify", "takes no options"},
      {{"extract", "c"}, "extract", "a FILE and an OUTPUT"},
      {{"extract", "c", "o", "x"}, "extract", "a FILE and an OUTPUT"},
      {{"extract", "c", "o", "--json"}, "extract", "takes no options"},
      {{"extract", "c", "o", "--bundle", "b"}, "extract", "takes no options"},
      {{"extract", "c", "c"}, "c", "OUTPUT is the FILE itself"},
      {{"extract", "", "o"}, "command line", "must not be empty"},
      {{"targets", "x"}, "x", "takes none"},
      {{"targets", "--force"}, "targets", "takes no options"},
      {{"t", "o", "--app", "a", "--json"}, "--json", "belongs to"},
      {{"verify", "c", "--identity", "me"}, "--identity", "needs --allowed-signers"},
      {{"verify", "c", "--allowed-signers="}, "--allowed-signers", "needs a file name"},
      {{"verify", "c", "--key", "k"}, "verify", "takes no options"},
      {{"sign", "c"}, "sign", "needs --key FILE or --signature FILE"},
      {{"sign", "c", "--key", "k", "--signature", "s"}, "--key", "cannot be combined with --signature"},
      {{"sign", "--key", "k"}, "sign", "exactly one COPY"},
      {{"sign", "c", "--key", "k", "--allowed-signers", "a"}, "sign", "takes no options"},
      {{"statement", "c", "--json"}, "statement", "takes no options"},
      {{"signature", "c", "d"}, "signature", "exactly one COPY"},
      {{"show", "c", "--allowed-signers", "a"}, "show", "takes no options"},
      {{"t", "o", "--app", "a", "--key", "k"}, "--key", "belongs to 'tarvin-bind sign'"},
      {{"t", "o", "--app", "a", "--identity", "me"}, "--identity", "belongs to 'tarvin-bind verify'"},
      {{"t", "o", "--app", "a", "--sign-key="}, "--sign-key", "needs a file name"},
      {{"verify", "c", "--identity="}, "--identity", "needs a principal"},
  };
  for (const usage_case& c : cases) {
    // Rows have no label, so the command line itself, joined with spaces, identifies a failing
    // one.
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    const parsed_arguments p = parse(c.args);
    EXPECT_EQ(p.error_subject, c.subject);
    EXPECT_NE(p.error_reason.find(c.reason), std::string::npos) << p.error_reason;
    // unknown_target is kept for a bad --target name, so these ordinary usage errors must leave it
    // unset.
    EXPECT_FALSE(p.unknown_target);
  }
}

// Whatever is wrong with a --target name, the answer is that no template is installed for it:
// a name in another case is no more installed than one with a stray letter.
TEST(ControlOptions, AnyNameThatIsNoTargetNameIsAnUnknownTarget) {
  // The name comes back unchanged in bind.target although parsing failed, the empty one included,
  // so the caller can still quote it.
  for (const char* name : {"Linux-arm", "LINUX-ARM64", "../linux-arm", "linux_arm", "", "linux-arm/"}) {
    SCOPED_TRACE(name);
    const parsed_arguments p = parse({"--target", name, "o", "--app", "a"});
    EXPECT_TRUE(p.unknown_target);
    EXPECT_EQ(p.bind.target, name);
    EXPECT_EQ(p.error_subject, "--target");
  }
  // The parser judges only the form of a name: linux-armx and linux-zz get through just as
  // linux-arm does. An empty error_reason is therefore no sign that a template exists.
  for (const char* name : {"linux-arm", "linux-armx", "linux-zz"}) {
    SCOPED_TRACE(name);
    const parsed_arguments p = parse({"--target", name, "o", "--app", "a"});
    EXPECT_FALSE(p.unknown_target);
    EXPECT_EQ(p.error_reason, "");
  }
}

}  // namespace
}  // namespace tarvin::bind
