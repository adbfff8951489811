// The command line of tarvin-bind, parsed without touching any file, so that every usage error is
// decided (and testable) before the first byte is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/bind/text.h"

namespace tarvin::bind {

enum class command { bind, show, verify, extract, targets, statement, signature, sign, help, version };

struct bind_request {
  std::string template_path;          // empty when target names the template instead
  std::optional<std::string> target;  // --target: the installed template of this target
  std::string output_path;
  bool force = false;                   // --force: OUTPUT may replace a file that is not a launcher copy
  std::optional<std::string> app_name;  // --app
  std::optional<std::string> app_file;  // --app-file: the name is that file's whole content
  std::optional<std::string> bundle_path;
  std::optional<std::uint64_t> bundle_offset;
  // --runtime-dir: relative to the copy's directory; checked with check_runtime_dir.
  std::optional<std::string> runtime_dir;
  // --search: search_* bits. Without it a copy bound with --runtime-dir searches everywhere
  // (search_all); a copy bound with neither records no policy.
  std::optional<std::uint32_t> search;
  // --sign-key: the copy is signed with this key (ssh-keygen -Y sign -f) before it takes OUTPUT's
  // name.
  std::optional<std::string> sign_key;
};

struct verify_request {
  std::string path;
  bool json = false;
  std::optional<std::string> allowed_signers;  // --allowed-signers: check the signature against it
  std::optional<std::string> identity;         // --identity: the principal the signer must be
};

struct sign_request {
  std::string path;
  std::optional<std::string> key;        // --key: sign with ssh-keygen
  std::optional<std::string> signature;  // --signature: attach this armored signature
};

struct parsed_arguments {
  command what = command::help;
  bind_request bind;
  sign_request sign;
  std::string show_path;   // the FILE of show, verify, extract, statement and signature
  bool show_json = false;  // --json, for show, verify and targets
  std::string extract_output;
  bool extract_force = false;                            // --force: extract may replace an existing OUTPUT
  std::optional<std::string> allowed_signers, identity;  // of verify
  // A usage error: what it concerns (an option or an argument) and why. Empty reason: none.
  std::string error_subject;
  std::string error_reason;
  // Set with the error of a --target that cannot be a target name ("Linux-arm", "../x"): no
  // template is installed for it, which is the error of any other name not installed too, and
  // main reports it as that one, with the targets that are installed.
  bool unknown_target = false;
};

parsed_arguments parse_arguments(int argc, const char* const* argv);

// A target name as --target takes it: one or more of [a-z0-9-], so that it can only name a
// directory below lib/tarvin: "linux-arm" => true, "../x", "Linux", "" => false.
bool is_target_name(std::string_view name);

// A bundle header offset as given on the command line: decimal digits only, no sign, and not 0,
// which would mean "no bundle" to the launcher.
std::optional<std::uint64_t> parse_bundle_offset(std::string_view text);

}  // namespace tarvin::bind
