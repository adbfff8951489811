// A copy's signature: what its trailer says, checking it against the copy's statement and an
// allowed_signers file, making one with ssh-keygen, and taking one made elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/bind/allowed_signers.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/output.h"
#include "tools/bind/ssh_signature.h"

namespace tarvin::bind {

enum class signature_state { good, bad, damaged, not_checked, none };
const char* describe(signature_state state);

struct signature_report {
  signature_state verdict = signature_state::none;
  std::string why;
  ssh_signature signature;  // parsed, when the trailer holds one
  std::string fingerprint;
  std::string principal;  // good: the identity asked for, or the principals of the line

  // "ED25519 key SHA256:..."
  std::string key() const;
};

// What the trailer says before anything is checked: none, damaged, or not checked with its key.
signature_report read_signature(const opened_launcher& copy);

// Checks a signature that read_signature found (not_checked): a "tarvin" signature over statement
// by the key it carries, and a key that signers lets sign for identity (any principal without
// one) now. Sets good or bad.
void check_signature(signature_report& report, const std::string& statement, const allowed_signers& signers,
                     const std::string& signers_name, const std::optional<std::string>& identity,
                     std::int64_t now);

// The line verify and show print for it: "good (ED25519 key SHA256:..., principal me@example)",
// "not checked (ED25519 key SHA256:...)", "bad (why)", ...
std::string signature_line(const signature_report& report);

// The statement of an opened copy, computed from its bytes (check_parts). Returns "" or why it has
// none: an image or bundle that its record does not describe, or a trailer that cannot be read
// (unless the trailer is about to be replaced: a damaged one is no reason then).
std::string copy_statement(const opened_launcher& copy, std::string& statement,
                           bool replacing_trailer = false);

// Signs statement with the key at key_path by running ssh-keygen -Y sign (found on the PATH, its
// standard error the user's, so that passphrase prompts and its own messages reach them), and
// checks what it gives back as accept_signature does. blob gets the binary signature.
outcome sign_with_key(const std::string& key_path, const std::string& statement, std::string& blob);

// Signs the copy being written at fd (open for reading and writing, not yet signed) with the key
// at key_path and appends the trailer: what bind --sign-key does before the copy takes its name.
// output names the copy in failures.
outcome sign_written_copy(int fd, const std::string& output, const std::string& key_path);

// Takes an armored signature made elsewhere: it must be a "tarvin" signature over statement by
// the key it carries, of a kind tarvin-bind can check. Returns "" or why not; blob gets the
// binary signature.
std::string accept_signature(std::string_view armored, const std::string& statement, std::string& blob);

}  // namespace tarvin::bind
