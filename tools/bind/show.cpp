/*
 * Prints what a launcher file says about itself, either as labelled lines or as one JSON object.
 * run_show opens the file, gather turns the launcher's data into display values in one struct,
 * read_signature adds to it when the file has a trailer, and one of two printers writes the struct
 * to standard output. Nothing is verified on the way: recorded hashes are shown as recorded, and a
 * signature is reported as "not checked" or "damaged", not as good or bad. The exit status
 * separates a bound copy, an unbound template and a failure to open or write.
 */
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include "tools/bind/bind.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/elf_reader.h"
#include "tools/bind/files.h"
#include "tools/bind/launcher_file.h"
#include "tools/bind/record.h"
#include "tools/bind/signing.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// The file version's third field carries the host's patch number in its hundreds, so that
// "6.0.1623.17311" belongs to host 6.0.16.
std::optional<std::string> host_version_of(const std::string& file_version) {
  // %n stores how many characters were consumed and is not counted in sscanf's result, so 4 means
  // that all four numbers were read. Comparing used with the size then refuses trailing text, as
  // in "6.0.1623.17311-x".
  unsigned major = 0, minor = 0, build = 0, revision = 0;
  int used = 0;
  if (std::sscanf(file_version.c_str(), "%u.%u.%u.%u%n", &major, &minor, &build, &revision, &used) != 4 ||
      static_cast<std::size_t>(used) != file_version.size() || build < 100)
    return std::nullopt;
  // Integer division drops the last two digits: 1623 / 100 is 16, which gives "6.0.16". A third
  // field below 100 has no hundreds to take a patch number from and was refused above.
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build / 100);
}

// The values stay raw here; each printer escapes them for its own format. An unset optional means
// that the file does not say, which the text shows as "unknown" or "not recorded" and the JSON as
// null.
struct facts {
  bool bound = false;
  std::string app;
  std::uint64_t bundle_offset = 0;
  std::optional<std::string> file_version, host_version, commit;
  std::string target;  // "" when it is none that tarvin-bind knows
  std::string libc;    // the C library family, from the program interpreter
  std::string format;
  std::size_t slot_position = 0;
  search_policy policy;  // the recorded one, else the default
  // What binding recorded of the payload and the image; nullopt when nothing was.
  std::optional<std::uint64_t> bundle_length;
  std::optional<std::string> bundle_sha256, image_sha256;
  std::optional<signature_report> signature;  // of a signed copy, not checked
};

// Works only on what open_launcher already read, so it cannot fail; what is missing stays unset.
// already_bound is an error to someone looking for a template, but here it is simply how a bound
// copy is recognised.
facts gather(const launcher_file& file) {
  const template_info& info = file.info;
  facts f;
  f.bound = info.error == template_error::already_bound;
  f.app = info.bound_name;
  f.bundle_offset = info.bundle_offset;
  // The three version facts depend on the version string being there. host_version can still be
  // unset on its own, when the string is not four numbers, and print_text words that case
  // differently.
  if (!info.version.empty()) {
    f.file_version = info.version;
    f.host_version = host_version_of(info.version);
    f.commit = info.commit;
  }
  const std::string loader = interpreter(file.front.data(), file.front.size(), info.elf);
  f.target = target_name(info.elf, loader);
  f.libc = describe_c_library(loader);
  f.format = describe_target(info.elf);
  f.slot_position = info.slot_position;
  // The record is decoded only when it is usable. Otherwise the policy keeps its default and the
  // recorded length and hashes stay unset.
  if (record_state_of(file.front.data(), file.front.size(), info) == record_state::usable) {
    const record_contents record = decode_record(file.front.data() + info.record_position);
    f.policy = record.policy();
    // The bundle and image flags are tested separately, since a record can hold one without the
    // other. The bundle's length and hash share a flag and so appear together.
    if (record.has(record_has_bundle)) {
      f.bundle_length = record.bundle_length;
      f.bundle_sha256 = hex_digest(record.bundle_sha256);
    }
    if (record.has(record_has_image)) f.image_sha256 = hex_digest(record.image_sha256);
  }
  return f;
}

constexpr char no_what_string[] = "unknown (no version what-string)";

void print_text(const facts& f) {
  // Values read from the file go through printable before they reach the terminal; the fallback
  // texts are constants and need no escaping.
  const auto or_unknown = [](const std::optional<std::string>& value, const char* unknown) {
    return value ? printable(*value) : std::string(unknown);
  };
  std::printf("bound: %s\n", f.bound ? "yes" : "no (unbound template)");
  if (f.bound) std::printf("app: %s\n", printable(f.app).c_str());
  std::printf("bundle offset: %llu\n", static_cast<unsigned long long>(f.bundle_offset));
  std::printf("file version: %s\n", or_unknown(f.file_version, no_what_string).c_str());
  // There are two ways to have no host version: no version string at all, or one that
  // host_version_of could not split.
  std::printf(
      "host version: %s\n",
      or_unknown(f.host_version, f.file_version ? "unknown (not in the file version)" : no_what_string)
          .c_str());
  std::printf("commit: %s\n", or_unknown(f.commit, no_what_string).c_str());
  std::printf("target: %s\n", f.target.empty() ? "unknown" : f.target.c_str());
  std::printf("libc: %s\n", printable(f.libc).c_str());
  std::printf("format: %s\n", f.format.c_str());
  std::printf("slot position: %zu\n", f.slot_position);
  std::printf("search: %s\n", search_list_text(f.policy.locations).c_str());
  std::printf("runtime dir: %s\n",
              f.policy.runtime_dir.empty() ? "none" : printable(f.policy.runtime_dir).c_str());
  constexpr char not_recorded[] = "not recorded";
  // The temporary string made by to_string lives until the end of the whole printf statement, so
  // its c_str() is still valid when it is printed.
  std::printf("bundle length: %s\n",
              f.bundle_length ? std::to_string(*f.bundle_length).c_str() : not_recorded);
  std::printf("bundle sha256: %s\n", f.bundle_sha256.value_or(not_recorded).c_str());
  std::printf("image sha256: %s\n", f.image_sha256.value_or(not_recorded).c_str());
  if (f.signature) std::printf("signature: %s\n", signature_line(*f.signature).c_str());
}

void print_json(const facts& f) {
  const auto string_or_null = [](const std::optional<std::string>& value) {
    return value ? json_string(*value) : std::string("null");
  };
  // A template has no application name, so both forms are null for it instead of an empty string.
  const std::optional<std::string> app = f.bound ? std::optional(f.app) : std::nullopt;
  const std::optional<std::string> app_hex = f.bound ? std::optional(hex_bytes(f.app)) : std::nullopt;
  const std::optional<std::string> target = f.target.empty() ? std::nullopt : std::optional(f.target);
  std::printf("{\"bound\": %s, \"app\": %s, \"app_hex\": %s, \"bundle_offset\": %llu, ",
              f.bound ? "true" : "false", string_or_null(app).c_str(), string_or_null(app_hex).c_str(),
              static_cast<unsigned long long>(f.bundle_offset));
  std::printf("\"file_version\": %s, \"host_version\": %s, \"commit\": %s, ",
              string_or_null(f.file_version).c_str(), string_or_null(f.host_version).c_str(),
              string_or_null(f.commit).c_str());
  std::printf("\"target\": %s, \"libc\": %s, \"format\": %s, \"slot_position\": %zu, ",
              string_or_null(target).c_str(), json_string(f.libc).c_str(), json_string(f.format).c_str(),
              f.slot_position);
  // Builds the array's contents in the order of the table, not in the order the user once gave.
  // The first word is opened with a quote and later ones with a comma and a quote, so app and
  // global give "app", "global"; with none allowed the array is empty.
  std::string search;
  for (const search_location_name& location : search_location_names)
    if (f.policy.allows(location.bit))
      search += (search.empty() ? "\"" : ", \"") + std::string(location.name) + "\"";
  const std::optional<std::string> runtime_dir =
      f.policy.runtime_dir.empty() ? std::nullopt : std::optional(f.policy.runtime_dir);
  std::printf("\"search\": [%s], \"runtime_dir\": %s, ", search.c_str(), string_or_null(runtime_dir).c_str());
  // The length is a bare JSON number, while the hashes are quoted strings; all three become null
  // when not recorded.
  std::printf("\"bundle_length\": %s, \"bundle_sha256\": %s, \"image_sha256\": %s",
              f.bundle_length ? std::to_string(*f.bundle_length).c_str() : "null",
              string_or_null(f.bundle_sha256).c_str(), string_or_null(f.image_sha256).c_str());
  // An unsigned copy has no "signature" member at all, rather than a null one, so readers must
  // test for its presence.
  if (f.signature) {
    const signature_report& s = *f.signature;
    // read_signature returns before it parses a key when the trailer is damaged. The empty
    // fingerprint shows that, and key_type and fingerprint are then null.
    const bool keyed = !s.fingerprint.empty();
    std::printf(", \"signature\": {\"state\": \"%s\", \"reason\": %s, \"key_type\": %s, \"fingerprint\": %s}",
                describe(s.verdict), s.why.empty() ? "null" : json_string(s.why).c_str(),
                keyed ? json_string(s.signature.key_type).c_str() : "null",
                keyed ? json_string(s.fingerprint).c_str() : "null");
  }
  std::printf("}\n");
}

}  // namespace

// Returns exit_ok for a bound copy and exit_unbound for a template, both after a full listing.
// exit_failure means that the file could not be opened or the listing could not be written, and
// the reason has then been reported.
int run_show(const std::string& path, bool json) {
  const std::string subject = printable(path);
  opened_launcher copy;
  if (std::string why = open_launcher(path, copy); !why.empty()) {
    report_error(subject, why);
    return exit_failure;
  }
  facts f = gather(copy.file);
  // Only a signed copy shows a signature; one that is not shows what it always has.
  if (copy.trailer.present) f.signature = read_signature(copy);
  if (json)
    print_json(f);
  else
    print_text(f);
  // A listing cut short by a full disk or a closed pipe must not pass for a complete one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  return f.bound ? exit_ok : exit_unbound;
}

}  // namespace tarvin::bind
