/*
 * Pins down how an allowed-signers text becomes a verdict on a key, one layer at a time: pattern
 * lists, time stamps, single lines, then whole files. The later tables lean on the earlier ones,
 * since principals and namespaces are pattern lists and the validity options are time stamps.
 * parse_allowed_signers sorts lines into signers and unread, and check_signer judges that result
 * for a key, a namespace, an optional identity and a time passed in, so the verdicts do not depend
 * on the day the test runs.
 */
#include "tools/bind/allowed_signers.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/bind/ssh_signature.h"

namespace tarvin::bind {
namespace {

// An Ed25519 public key as a .pub file's second field holds it, and another key's.
constexpr char key[] = "AAAAC3NzaC1lZDI1NTE5AAAAILblb/3u2SJsFewAuy2r5uv7tdn07V3LgGQnoDeg5IkT";
// Also an Ed25519 key, so the row that uses it is refused for the key itself and not for its type.
constexpr char other_key[] = "AAAAC3NzaC1lZDI1NTE5AAAAIKbZ2w/nyUAEicbTB5LfFTzulfdVtAOC83sT7gOThBbE";

// A failed decode is reported with EXPECT because the ASSERT macros return without a value, which
// a function returning a string cannot do. The test then runs on with whatever was decoded and
// fails at its end.
std::string blob(const char* base64) {
  std::string out;
  EXPECT_TRUE(decode_base64(base64, out));
  return out;
}

TEST(AllowedSigners, PatternLists) {
  const struct {
    const char* name;
    const char* patterns;
    bool matches;
  } cases[] = {
      {"me@example.com", "me@example.com", true},
      {"me@example.com", "ME@example.com", false},
      {"me@example.com", "*@example.com", true},
      {"me@example.com", "*@example.org,*@example.com", true},
      {"me@example.com", "m?@example.com", true},
      {"me@example.com", "m?@example.co", false},
      {"me@example.com", "*", true},
      {"", "*", true},
      {"me@example.com", "*@*.com", true},
      {"bot@example.com", "!bot@example.com,*@example.com", false},
      {"me@example.com", "!bot@example.com,*@example.com", true},
      // A negation alone never matches.
      {"me@example.com", "!bot@example.com", false},
      {"a*b", "a*b", true},
      {"aXXb", "a*b*", true},
      {"tarvin", "git,tar*", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.patterns);
    EXPECT_EQ(matches_pattern_list(c.name, c.patterns), c.matches);
  }
}

// The digits give a date (8), a time to the minute (12) or to the second (14); ten digits, which
// stop at the hour, are refused. 203001010930Z is 1893456000 + 32400 + 1800 = 1893490200. Fields
// are held to the calendar instead of carried over: February 29 exists in 2024 but not in 2023,
// and hour 24 and second 60 are errors.
TEST(AllowedSigners, TimesInUtc) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"20300101Z", 1893456000},
      {"203001010930Z", 1893456000 + 9 * 3600 + 30 * 60},
      {"20300101093007Z", 1893456000 + 9 * 3600 + 30 * 60 + 7},
      {"20240229Z", 1709164800},
      {"2030010Z", std::nullopt},
      {"2030010109Z", std::nullopt},
      {"20301301Z", std::nullopt},
      {"20230229Z", std::nullopt},
      {"20300101093060Z", std::nullopt},
      {"203001012400Z", std::nullopt},
      {"2030-01-01", std::nullopt},
      {"20300101ZZ", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_signer_time(c.text), c.seconds);
  }
  // Without the Z the same fields in local time: a date all the same, at most a day away.
  const std::optional<std::int64_t> local = parse_signer_time("20300101");
  // Must stop here on nullopt, because the next line reads through the optional. The machine's
  // time zone decides the value, so only its distance from UTC can be checked.
  ASSERT_TRUE(local);
  EXPECT_LE(std::llabs(*local - 1893456000), 24 * 3600);
}

// A line with one part that cannot be read is left out as a whole. Keeping it without the faulty
// option would widen what the key may do, for example by losing a namespace or an expiry date.
// Option names are accepted in either case, but their values need double quotes; text after the
// key is a comment.
TEST(AllowedSigners, LinesAreReadAsSshKeygenReadsThem) {
  const std::string k = key;
  const struct {
    std::string line;
    const char* principals;  // nullptr: the line is left out, for the reason in why
    bool cert_authority;
    const char* namespaces;
    const char* valid_before;
    // Looked for only when principals is null. The last row, with its unclosed quote, leaves it
    // empty, and an empty string is found in any text, so that row checks just that the line is
    // left out and numbered.
    const char* why;
  } cases[] = {
      {"me@example.com ssh-ed25519 " + k, "me@example.com", false, nullptr, "", ""},
      {"me@example.com ssh-ed25519 " + k + " a comment with words", "me@example.com", false, nullptr, "", ""},
      {"  \"me@example.com,you@example.com\"\tssh-ed25519 " + k, "me@example.com,you@example.com", false,
       nullptr, "", ""},
      {"*@example.com NAMESPACES=\"tarvin,file\" ssh-ed25519 " + k, "*@example.com", false, "tarvin,file", "",
       ""},
      {"me@example.com cert-authority,valid-before=\"20300101Z\" ssh-ed25519 " + k, "me@example.com", true,
       nullptr, "20300101Z", ""},
      {"me@example.com namespaces=tarvin ssh-ed25519 " + k, nullptr, false, nullptr, "",
       "not in double quotes"},
      {"me@example.com valid-before=\"2030\" ssh-ed25519 " + k, nullptr, false, nullptr, "", "is not a time"},
      {"me@example.com frob ssh-ed25519 " + k, nullptr, false, nullptr, "", "unknown option 'frob'"},
      {"me@example.com namespaces=\"a\",namespaces=\"b\" ssh-ed25519 " + k, nullptr, false, nullptr, "",
       "more than once"},
      {"me@example.com ssh-rsa " + k, nullptr, false, nullptr, "", "not of the type ssh-rsa"},
      {"me@example.com ssh-ed25519 not-base64", nullptr, false, nullptr, "", "not base64"},
      {"me@example.com", nullptr, false, nullptr, "", "no key"},
      {"me@example.com namespaces=\"tarvin ssh-ed25519 " + k, nullptr, false, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The comment, the empty line and the line of spaces put the line under test fourth. They must
    // count towards line numbers, hence "4: " and s.line == 4, yet show up in neither signers nor
    // unread.
    const allowed_signers file = parse_allowed_signers("# a comment\n\n   \n" + c.line + "\n");
    if (c.principals == nullptr) {
      ASSERT_EQ(file.signers.size(), 0u);
      ASSERT_EQ(file.unread.size(), 1u);
      EXPECT_TRUE(file.unread[0].starts_with("4: ")) << file.unread[0];
      EXPECT_NE(file.unread[0].find(c.why), std::string::npos) << file.unread[0];
      // A refused line yields no signer, so the checks below would index an empty vector.
      continue;
    }
    // The message is built only on failure, and unread may be empty then too, hence the test
    // before unread[0].
    ASSERT_EQ(file.signers.size(), 1u) << (file.unread.empty() ? "" : file.unread[0]);
    const allowed_signer& s = file.signers[0];
    EXPECT_EQ(s.line, 4u);
    EXPECT_EQ(s.principals, c.principals);
    EXPECT_EQ(s.cert_authority, c.cert_authority);
    // A missing namespaces option must come back as nullopt, distinct from an empty list; a
    // missing valid-before is an empty text instead.
    EXPECT_EQ(s.namespaces, c.namespaces ? std::optional<std::string>(c.namespaces) : std::nullopt);
    EXPECT_EQ(s.valid_before_text, c.valid_before);
    EXPECT_EQ(s.key_type, "ssh-ed25519");
    EXPECT_EQ(s.key_blob, blob(key));
  }
}

TEST(AllowedSigners, VerdictsForAKey) {
  const std::string k = key;
  constexpr std::int64_t now = 1893456000;  // 2030-01-01, 00:00 UTC
  const struct {
    const char* name;
    std::string file;
    std::optional<std::string> identity;
    const char* name_space;
    std::int64_t now;
    const char* principal;  // nullptr: refused, for the reason in why
    const char* why;
  } cases[] = {
      {"any principal", "me@example.com ssh-ed25519 " + k, std::nullopt, "tarvin", now, "me@example.com", ""},
      {"the identity asked for", "*@example.com ssh-ed25519 " + k, "me@example.com", "tarvin", now,
       "me@example.com", ""},
      {"another identity", "me@example.com ssh-ed25519 " + k, "you@example.com", "tarvin", now, nullptr,
       "lists the key for \"me@example.com\", not for \"you@example.com\""},
      {"an identity excluded", "!me@example.com,*@example.com ssh-ed25519 " + k, "me@example.com", "tarvin",
       now, nullptr, "not for \"me@example.com\""},
      {"its namespace", "me@example.com namespaces=\"tar*\" ssh-ed25519 " + k, std::nullopt, "tarvin", now,
       "me@example.com", ""},
      {"another namespace", "me@example.com namespaces=\"git\" ssh-ed25519 " + k, std::nullopt, "tarvin", now,
       nullptr, "only in the namespaces \"git\", not in \"tarvin\""},
      {"valid until this second", "me@example.com valid-before=\"20300101Z\" ssh-ed25519 " + k, std::nullopt,
       "tarvin", now, "me@example.com", ""},
      {"a second too late", "me@example.com valid-before=\"20300101Z\" ssh-ed25519 " + k, std::nullopt,
       "tarvin", now + 1, nullptr, "expired: allowed:1 allowed the key only until 20300101Z"},
      {"valid from this second", "me@example.com valid-after=\"20300101Z\" ssh-ed25519 " + k, std::nullopt,
       "tarvin", now, "me@example.com", ""},
      {"a second too early", "me@example.com valid-after=\"20300101Z\" ssh-ed25519 " + k, std::nullopt,
       "tarvin", now - 1, nullptr, "not yet valid: allowed:1 allows the key only from 20300101Z"},
      {"a certificate authority", "me@example.com cert-authority ssh-ed25519 " + k, std::nullopt, "tarvin",
       now, nullptr, "certificate authority"},
      {"another key", "me@example.com ssh-ed25519 " + std::string(other_key), std::nullopt, "tarvin", now,
       nullptr, "its ED25519 key SHA256:75u2FM0Rh02hbSl4Qt8KEdW301NM8b3yhG0Pn3uLFs0 is not in allowed"},
      {"a line left out", "me@example.com frob ssh-ed25519 " + k, std::nullopt, "tarvin", now, nullptr,
       "is not in allowed (lines left out: allowed:1: unknown option 'frob')"},
      {"the first line that fits",
       "me@example.com namespaces=\"git\" ssh-ed25519 " + k + "\nci@example.com ssh-ed25519 " + k,
       std::nullopt, "tarvin", now, "ci@example.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const allowed_signers file = parse_allowed_signers(c.file);
    const signer_verdict verdict =
        check_signer(file, "allowed", "ssh-ed25519", blob(key), c.name_space, c.identity, c.now);
    EXPECT_EQ(verdict.accepted, c.principal != nullptr) << verdict.why;
    // The principal is compared only on acceptance and the reason only on refusal.
    if (c.principal != nullptr)
      EXPECT_EQ(verdict.principal, c.principal);
    else
      EXPECT_NE(verdict.why.find(c.why), std::string::npos) << verdict.why;
  }
}

}  // namespace
}  // namespace tarvin::bind
