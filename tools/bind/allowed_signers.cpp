/*
 * Turns the text of an allowed signers list into entries and decides from them whether a key may
 * sign. Parsing cuts the text into lines, and each line is consumed from the left by next_field,
 * which shortens the view it is given, so the order of the reads is the grammar of the line. A
 * line that fails leaves a numbered reason in unread instead of stopping the parse. check_signer
 * then walks the entries in file order, stops at the first that accepts, and otherwise reports the
 * first refusal. Nothing is kept between calls.
 */
#include "tools/bind/allowed_signers.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "tools/bind/ssh_signature.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// The key types that may stand where the options would: a second field that is none of them is
// the options.
constexpr std::string_view key_types[] = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-rsa",
    "ssh-dss",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-ed25519-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "ssh-dss-cert-v01@openssh.com",
    "sk-ssh-ed25519-cert-v01@openssh.com",
    "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com",
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

// The next field: up to a blank outside double quotes. Empty when the quotes are not closed.
std::string_view next_field(std::string_view& text) {
  skip_blanks(text);
  bool quoted = false;
  std::size_t at = 0;
  // Quotes stay in the field and a backslash has no special meaning, so namespaces="a
  // b",cert-authority comes back whole, as one field.
  for (; at < text.size() && (quoted || !is_blank(text[at])); ++at)
    if (text[at] == '"') quoted = !quoted;
  // text has lost only its leading blanks here, so the next call meets the same open quote and is
  // empty too. In parse_line an unclosed quote in the options therefore ends as "no key".
  if (quoted) return {};
  const std::string_view field = text.substr(0, at);
  text.remove_prefix(at);
  return field;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be; hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A '*' and '?' pattern against the whole of name.
bool matches_pattern(std::string_view name, std::string_view pattern) {
  // Only the latest '*' is remembered: star is its place in the pattern, resume the place in name
  // where the text after it is being tried. For "aab" against "*ab", the try from 0 fails at the
  // second 'a', resume becomes 1, and the try from there reaches the end of both.
  std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Reads the options field into signer. Returns "" or what is wrong with it.
std::string parse_options(std::string_view options, allowed_signer& signer) {
  // These catch an option given twice; cert-authority has no such flag, so repeating it changes
  // nothing.
  bool seen_namespaces = false, seen_after = false, seen_before = false;
  while (!options.empty()) {
    bool quoted = false;
    std::size_t end = 0;
    for (; end < options.size() && (quoted || options[end] != ','); ++end)
      if (options[end] == '"') quoted = !quoted;
    const std::string_view option = options.substr(0, end);
    // The last option has no comma after it, and without the min the view would be shortened by
    // one more than it holds.
    options.remove_prefix(std::min(end + 1, options.size()));
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (equals == std::string_view::npos) {
      if (!equal_ignoring_case(name, "cert-authority")) return "unknown option '" + printable(name) + "'";
      signer.cert_authority = true;
      continue;
    }
    std::string_view value = option.substr(equals + 1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
      return "the value of '" + printable(name) + "' is not in double quotes";
    value = value.substr(1, value.size() - 2);
    bool* seen = nullptr;
    if (equal_ignoring_case(name, "namespaces")) {
      seen = &seen_namespaces;
      signer.namespaces = std::string(value);
    } else if (equal_ignoring_case(name, "valid-after") || equal_ignoring_case(name, "valid-before")) {
      const bool after = equal_ignoring_case(name, "valid-after");
      seen = after ? &seen_after : &seen_before;
      const std::optional<std::int64_t> when = parse_signer_time(value);
      if (!when) return "'" + printable(value) + "' is not a time (YYYYMMDD or YYYYMMDDHHMM[SS], Z for UTC)";
      (after ? signer.valid_after : signer.valid_before) = when;
      (after ? signer.valid_after_text : signer.valid_before_text) = std::string(value);
    } else {
      return "unknown option '" + printable(name) + "'";
    }
    // The repeated value has already overwritten the first by now. That does no harm, because
    // parse_allowed_signers drops the whole signer when a reason is returned.
    if (*seen) return "option '" + printable(name) + "' given more than once";
    *seen = true;
  }
  return "";
}

// Reads one line that is neither blank nor a comment. Returns "" or why it cannot be read.
std::string parse_line(std::string_view line, allowed_signer& signer) {
  std::string_view principals = next_field(line);
  if (principals.size() >= 2 && principals.front() == '"' && principals.back() == '"')
    principals = principals.substr(1, principals.size() - 2);
  if (principals.empty()) return "no principals";
  signer.principals = principals;
  std::string_view type = next_field(line);
  const auto known = [](std::string_view t) {
    return std::find(std::begin(key_types), std::end(key_types), t) != std::end(key_types);
  };
  // Options are recognised only by not being a key type, so a misspelt type on a line without
  // options is reported as an unknown option.
  if (!known(type)) {
    if (std::string why = parse_options(type, signer); !why.empty()) return why;
    type = next_field(line);
    if (!known(type)) return type.empty() ? "no key" : "unknown key type '" + printable(type) + "'";
  }
  const std::string_view base64 = next_field(line);
  std::string blob;
  if (!decode_base64(base64, blob)) return "its key is not base64";
  // The blob names its own type, which must be the one the line gives.
  if (blob.size() < 4) return "its key is malformed";
  // The length is four bytes, most significant first: 0, 0, 0, 11 gives 11, the length of
  // "ssh-ed25519". Widening before the shift keeps a first byte of 128 or more from overflowing an
  // int.
  const std::size_t named = (std::size_t{static_cast<unsigned char>(blob[0])} << 24) |
                            (std::size_t{static_cast<unsigned char>(blob[1])} << 16) |
                            (std::size_t{static_cast<unsigned char>(blob[2])} << 8) |
                            static_cast<unsigned char>(blob[3]);
  // The length is checked before the name is compared, since substr would quietly cut an overlong
  // one short. The subtraction cannot wrap, as the blob has at least four bytes.
  if (named > blob.size() - 4 || std::string_view(blob).substr(4, named) != type)
    return "its key is not of the type " + std::string(type);
  signer.key_type = type;
  signer.key_blob = std::move(blob);
  return "";
}

std::string quoted_list(std::string_view list) { return "\"" + printable(list) + "\""; }

}  // namespace

allowed_signers parse_allowed_signers(std::string_view text) {
  allowed_signers file;
  std::size_t number = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number in a message is the one an editor
    // shows.
    ++number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    skip_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    // A fresh signer for each line keeps what a failed line had filled in from reaching the next.
    allowed_signer signer;
    signer.line = number;
    if (std::string why = parse_line(line, signer); !why.empty())
      file.unread.push_back(std::to_string(number) + ": " + why);
    else
      file.signers.push_back(std::move(signer));
  }
  return file;
}

// Blanks around commas are not trimmed and belong to the pattern. A list of negated patterns alone
// matches nothing, because only a plain pattern sets matched.
bool matches_pattern_list(std::string_view name, std::string_view patterns) {
  bool matched = false;
  while (true) {
    const std::size_t comma = patterns.find(',');
    std::string_view pattern = patterns.substr(0, comma);
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (matches_pattern(name, pattern)) {
      if (negated) return false;
      matched = true;
    }
    if (comma == std::string_view::npos) return matched;
    patterns.remove_prefix(comma + 1);
  }
}

std::optional<std::int64_t> parse_signer_time(std::string_view text) {
  const bool utc = text.ends_with('Z');
  if (utc) text.remove_suffix(1);
  // The three lengths are a date, a date with hours and minutes, and one with seconds as well; the
  // fixed offsets below rely on them.
  if (text.size() != 8 && text.size() != 12 && text.size() != 14) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t size) {
    int value = 0;
    for (std::size_t i = at; i < at + size && i < text.size(); ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm parts{};
  // tm counts years from 1900 and months from 0, so 20301231 becomes year 130, month 11, day 31.
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(4, 2) - 1;
  parts.tm_mday = number(6, 2);
  // A bare date means its first second: "20300101Z" is midnight at the start of that day.
  parts.tm_hour = text.size() > 8 ? number(8, 2) : 0;
  parts.tm_min = text.size() > 8 ? number(10, 2) : 0;
  parts.tm_sec = text.size() > 12 ? number(12, 2) : 0;
  // A negative value makes mktime work out itself whether summer time applies on that date.
  parts.tm_isdst = -1;
  // The conversion normalises parts in place, so the fields as written are kept here to compare
  // with. Second 60 becomes 0 of the next minute and is refused that way.
  const std::tm given = parts;
  const std::time_t when = utc ? ::timegm(&parts) : std::mktime(&parts);
  // mktime and timegm carry 32 January over to February: a date that moved was no date.
  if (when == static_cast<std::time_t>(-1) || parts.tm_mday != given.tm_mday ||
      parts.tm_mon != given.tm_mon || parts.tm_hour != given.tm_hour || parts.tm_min != given.tm_min ||
      parts.tm_sec != given.tm_sec)
    return std::nullopt;
  return static_cast<std::int64_t>(when);
}

// A key may stand on several lines, and one that accepts is enough. Each line yields at most one
// reason, the first test it fails, and both ends of the validity period are inclusive.
signer_verdict check_signer(const allowed_signers& file, const std::string& file_name,
                            std::string_view key_type, std::string_view key_blob, std::string_view name_space,
                            const std::optional<std::string>& identity, std::int64_t now) {
  signer_verdict verdict;
  const std::string where = printable(file_name) + ":";
  for (const allowed_signer& signer : file.signers) {
    if (signer.key_type != key_type || signer.key_blob != key_blob) continue;
    std::string why;
    if (signer.cert_authority)
      why = where + std::to_string(signer.line) +
            " lists the key as a certificate authority (cert-authority), which vouches for certificates, "
            "not for what it signs itself";
    else if (identity && !matches_pattern_list(*identity, signer.principals))
      why = where + std::to_string(signer.line) + " lists the key for " + quoted_list(signer.principals) +
            ", not for " + quoted_list(*identity);
    else if (signer.namespaces && !matches_pattern_list(name_space, *signer.namespaces))
      why = where + std::to_string(signer.line) + " allows the key only in the namespaces " +
            quoted_list(*signer.namespaces) + ", not in " + quoted_list(name_space);
    else if (signer.valid_after && now < *signer.valid_after)
      why = "not yet valid: " + where + std::to_string(signer.line) + " allows the key only from " +
            signer.valid_after_text;
    else if (signer.valid_before && now > *signer.valid_before)
      why = "expired: " + where + std::to_string(signer.line) + " allowed the key only until " +
            signer.valid_before_text;
    if (why.empty()) {
      verdict.accepted = true;
      // Without an identity the principal is the line's whole pattern list, not a single name.
      verdict.principal = identity ? *identity : signer.principals;
      // An earlier line with the same key may have left its refusal here.
      verdict.why.clear();
      return verdict;
    }
    if (verdict.why.empty()) verdict.why = why;
  }
  // Still empty means that no entry holds this key, since each one that does has either accepted
  // it or left a reason.
  if (verdict.why.empty()) {
    verdict.why = "its " + key_kind(key_type) + " key " + key_fingerprint(key_blob) + " is not in " +
                  printable(file_name);
    // The key's line may be among those that could not be read, so the first of them is quoted, as
    // in "signers:3: unknown option 'frob'".
    if (!file.unread.empty()) verdict.why += " (lines left out: " + where + file.unread.front() + ")";
  }
  return verdict;
}

}  // namespace tarvin::bind
