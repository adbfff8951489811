// The allowed_signers file of ssh-keygen -Y verify: which keys may sign, for whom, in which
// namespaces and when. One key a line:
//
//     principals [options] key-type base64-key [comment]
//
// "me@example.com,*@ci.example.com namespaces=\"tarvin\",valid-before=\"20301231Z\" ssh-ed25519 AAAA..."
// lets that key sign copies for me@example.com and anyone at ci.example.com until the end of 2030
// (UTC). Principals and namespaces are pattern lists ('*', '?', and '!' to exclude); option names
// are case-insensitive and their values quoted; times are YYYYMMDD or YYYYMMDDHHMM[SS], UTC with
// a final Z and local time without. A cert-authority line vouches for certificates, never for a
// plain key. Blank lines and those beginning with '#' are ignored, and a line that cannot be read
// is left out, as ssh-keygen leaves it out. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::bind {

struct allowed_signer {
  std::size_t line = 0;
  std::string principals;  // the pattern list as written, quotes removed
  bool cert_authority = false;
  std::optional<std::string> namespaces;                  // the pattern list, when the line restricts them
  std::optional<std::int64_t> valid_after, valid_before;  // seconds since 1970
  std::string valid_after_text, valid_before_text;        // as written
  std::string key_type;
  std::string key_blob;  // decoded
};

struct allowed_signers {
  std::vector<allowed_signer> signers;
  std::vector<std::string> unread;  // "3: unknown option 'frob'" for each line left out
};

allowed_signers parse_allowed_signers(std::string_view text);

// An OpenSSH pattern list against name: true when some pattern matches and no negated one does.
// "*@example.com,!bot@example.com" matches "me@example.com", not "bot@example.com" or "me@x.org".
bool matches_pattern_list(std::string_view name, std::string_view patterns);

// A valid-after or valid-before time in seconds since 1970: "20300101" => local midnight,
// "20300101Z" => 1893456000, "203001010930" and "20300101093000Z" with the time of day;
// nullopt for anything else.
std::optional<std::int64_t> parse_signer_time(std::string_view text);

struct signer_verdict {
  bool accepted = false;
  std::string principal;  // accepted: the identity asked for, or the principals of the line
  std::string why;        // not accepted: why no line accepts the key
};

// Whether the file lets the key (type and blob) sign in name_space at now, for identity when one
// is given (any principal otherwise). file_name names the file in why.
signer_verdict check_signer(const allowed_signers& file, const std::string& file_name,
                            std::string_view key_type, std::string_view key_blob, std::string_view name_space,
                            const std::optional<std::string>& identity, std::int64_t now);

}  // namespace tarvin::bind
