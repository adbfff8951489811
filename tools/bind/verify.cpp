// tarvin-bind verify: recomputes what a copy recorded of itself at binding and says, part by part,
// whether it is still so; and, given an allowed_signers file, whether its signature is one by a
// key allowed to sign it.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/bind/bind.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/record.h"
#include "tools/bind/signing.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// The pairs hold pointers, so the loop copies neither part. The reason in why is printed only for
// a part that is not intact, and the signature line only when there is a report.
void print_text(const copy_part& image, const copy_part& bundle,
                const std::optional<signature_report>& signature) {
  for (const auto& [name, p] : {std::pair{"image", &image}, std::pair{"bundle", &bundle}}) {
    if (p->verdict == part_state::intact)
      std::printf("%s: intact\n", name);
    else
      std::printf("%s: %s (%s)\n", name, describe(p->verdict), p->why.c_str());
  }
  if (signature) std::printf("signature: %s\n", signature_line(*signature).c_str());
}

std::string string_or_null(const std::string& text) { return text.empty() ? "null" : json_string(text); }

// Writes one object on a single line, in pieces. The strings made inside each printf call live
// until that call ends, which is what lets their c_str() be passed directly.
void print_json(const opened_launcher& copy, const copy_part& image, const copy_part& bundle,
                const std::optional<signature_report>& signature, bool intact) {
  const auto digest_or_null = [](const std::optional<sha256_digest>& d) {
    if (!d) return std::string("null");
    std::string text = "\"";
    text += hex_digest(*d);
    text += '"';
    return text;
  };
  const auto reason = [](const copy_part& p) {
    return p.verdict == part_state::intact ? std::string("null") : json_string(p.why);
  };
  std::printf("{\"intact\": %s, \"file_size\": %llu, ", intact ? "true" : "false",
              static_cast<unsigned long long>(copy.size));
  std::printf("\"image\": {\"state\": \"%s\", \"reason\": %s, \"sha256\": %s, \"recorded_sha256\": %s}, ",
              describe(image.verdict), reason(image).c_str(), digest_or_null(image.digest).c_str(),
              digest_or_null(image.recorded).c_str());
  // The recorded length means something only when the record's flag says it is there; otherwise
  // the reader gets null rather than a misleading number.
  const std::string length =
      copy.record.has(record_has_bundle) ? std::to_string(copy.record.bundle_length) : "null";
  std::printf(
      "\"bundle\": {\"state\": \"%s\", \"reason\": %s, \"offset\": %llu, \"length\": %s, \"sha256\": %s, "
      "\"recorded_sha256\": %s}",
      describe(bundle.verdict), reason(bundle).c_str(), static_cast<unsigned long long>(copy.bundle_offset()),
      length.c_str(), digest_or_null(bundle.digest).c_str(), digest_or_null(bundle.recorded).c_str());
  if (signature) {
    const signature_report& s = *signature;
    // An empty fingerprint stands for a signature without a key to report, so the key type and
    // namespace become null along with it.
    const bool keyed = !s.fingerprint.empty();
    std::printf(
        ", \"signature\": {\"state\": \"%s\", \"reason\": %s, \"key_type\": %s, \"fingerprint\": %s, "
        "\"namespace\": %s, \"principal\": %s}",
        describe(s.verdict), s.verdict == signature_state::good ? "null" : json_string(s.why).c_str(),
        keyed ? json_string(s.signature.key_type).c_str() : "null", string_or_null(s.fingerprint).c_str(),
        keyed ? json_string(s.signature.name_space).c_str() : "null", string_or_null(s.principal).c_str());
  }
  std::printf("}\n");
}

// Expects at least one flag to be set; with none the text would stop after the colon.
std::string damaged_parts(bool image, bool bundle, bool signature) {
  std::vector<const char*> parts;
  if (image) parts.push_back("its image");
  if (bundle) parts.push_back("its bundle");
  if (signature) parts.push_back("its signature");
  std::string text = "damaged: ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last separator is " and ": three parts read "its image, its bundle and its
    // signature", two read "its image and its bundle".
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

}  // namespace

// Failures to open or read end the run before anything is reported on standard output. After that
// the full report is always printed first, and only then is the exit code chosen: a failed write
// comes first, then damage, then the signature's verdict.
int run_verify(const verify_request& request) {
  const std::string subject = printable(request.path);
  opened_launcher copy;
  if (std::string why = open_launcher(request.path, copy); !why.empty()) {
    report_error(subject, why);
    return exit_failure;
  }
  if (copy.file.info.error == template_error::none) {
    report_error(subject, "is an unbound template, not a bound copy: there is nothing to verify");
    return exit_unbound;
  }
  const bool checking = request.allowed_signers.has_value();
  allowed_signers signers;
  // Read before the parts are checked, so an unreadable signers file ends the run without a
  // report.
  if (checking) {
    std::string text;
    if (std::string why = read_small_file(*request.allowed_signers, text); !why.empty()) {
      report_error(printable(*request.allowed_signers), why);
      return exit_failure;
    }
    signers = parse_allowed_signers(text);
  }
  copy_part image, bundle;
  // Being unable to read the copy is kept apart from damage: it gives no verdict on either part,
  // only an error.
  if (std::string why = check_parts(copy, checking, image, bundle); !why.empty()) {
    report_error(subject, "cannot read: " + why);
    return exit_failure;
  }
  const bool image_damaged = image.verdict == part_state::damaged;
  const bool bundle_damaged = bundle.verdict == part_state::damaged;
  // A copy that is not signed, verified without an allowed_signers file, reports as it always has.
  std::optional<signature_report> signature;
  // Whenever checking is true this fills signature, which the dereferences below and in the final
  // switch rely on.
  if (copy.trailer.present || checking) signature = read_signature(copy);
  // Only a signature still marked not_checked goes on to the key check; any other verdict from
  // read_signature, such as none or damaged, stands as it is.
  if (checking && signature->verdict == signature_state::not_checked) {
    // The signed statement is rebuilt from both parts, so with either one damaged the check is
    // skipped and the reason names the damage instead of blaming the key.
    if (image_damaged || bundle_damaged)
      signature->why = "the copy it signed is damaged";
    else
      check_signature(*signature, statement_text(statement_of(copy, image, bundle)), signers,
                      *request.allowed_signers, request.identity,
                      static_cast<std::int64_t>(std::time(nullptr)));
  } else if (signature && signature->verdict == signature_state::not_checked) {
    // This is advice, not a failure: without a signers file an intact copy still ends with
    // exit_ok, its signature reported as not checked.
    signature->why = "give --allowed-signers FILE to check it";
  }
  // A damaged signature counts against the copy even when no signers file was given.
  const bool signature_damaged = signature && signature->verdict == signature_state::damaged;
  const bool intact = !image_damaged && !bundle_damaged && !signature_damaged;
  if (request.json)
    print_json(copy, image, bundle, signature, intact);
  else
    print_text(image, bundle, signature);
  // printf output may sit in a buffer, so a full disk or closed output may show only at this
  // flush. ferror also catches a write that failed earlier. Without the check, a lost report could
  // still end in success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  // Damage outranks the signature's verdict: a damaged copy that is also unsigned ends with
  // exit_failure, not exit_not_signed.
  if (!intact) {
    report_error(subject, damaged_parts(image_damaged, bundle_damaged, signature_damaged));
    return exit_failure;
  }
  if (!checking) return exit_ok;
  switch (signature->verdict) {
    case signature_state::good:
      return exit_ok;
    case signature_state::none:
      report_error(subject, "is not signed");
      return exit_not_signed;
    // Every verdict other than good and none lands here, so a state added later is refused until
    // it gets a case of its own.
    default:
      report_error(subject, "its signature is not accepted");
      return exit_bad_signature;
  }
}

}  // namespace tarvin::bind
