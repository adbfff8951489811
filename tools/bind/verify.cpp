// tarvin-bind verify: recomputes what a copy recorded of itself at binding and says, part by part,
// whether it is still so.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/bind/bind.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/record.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

enum class state { intact, damaged, not_recorded };

const char* describe(state s) {
  switch (s) {
    case state::intact:
      return "intact";
    case state::damaged:
      return "damaged";
    case state::not_recorded:
      return "not recorded";
  }
  return "unknown";
}

struct part {
  state verdict = state::not_recorded;
  std::string why;  // for damage, or why nothing is recorded
  std::optional<sha256_digest> digest, recorded;
};

std::string check_image(const opened_launcher& copy, part& image) {
  if (!copy.record.has(record_has_image)) {
    image.why = copy.record.format == 0 ? "the copy has no record of it" : "no digest of it was recorded";
    return "";
  }
  image.recorded = copy.record.image_sha256;
  const std::uint64_t length = copy.image_length();
  image.verdict = state::damaged;
  if (copy.size < length) {
    image.why = "the file is " + std::to_string(copy.size) + " bytes long, but its image ends at byte " +
                std::to_string(length) + ": the file was cut";
    return "";
  }
  if (length > max_template_size) {
    image.why = "its image would be " + std::to_string(length) + " bytes long, more than any launcher's";
    return "";
  }
  // The image is at the front of the file, which opening it read; only an image larger than that
  // is read again.
  std::vector<unsigned char> bytes;
  const unsigned char* data = copy.file.front.data();
  if (copy.file.front.size() < length) {
    bytes.resize(static_cast<std::size_t>(length));
    if (const int e = pread_exact(copy.fd.get(), bytes.data(), bytes.size(), 0)) return error_text(e);
    data = bytes.data();
  }
  const template_info& info = copy.file.info;
  image.digest =
      image_digest(data, static_cast<std::size_t>(length), info.slot_position, info.record_position);
  if (*image.digest == *image.recorded) {
    image.verdict = state::intact;
    return "";
  }
  image.why =
      "its SHA-256 is " + hex_digest(*image.digest) + ", not the recorded " + hex_digest(*image.recorded);
  return "";
}

std::string check_bundle(const opened_launcher& copy, part& bundle) {
  if (!copy.record.has(record_has_bundle)) {
    bundle.why = copy.bundle_offset() == 0 ? "the copy has no bundle"
                 : copy.record.format == 0 ? "the copy has no record of it"
                                           : "it was bound by its offset alone";
    return "";
  }
  bundle.recorded = copy.record.bundle_sha256;
  bundle.verdict = state::damaged;
  const std::uint64_t end = copy.bundle_end();
  if (copy.size < end) {
    bundle.why = "the file is " + std::to_string(copy.size) + " bytes long, but its bundle ends at byte " +
                 std::to_string(end) + ": the file was cut or stripped";
    return "";
  }
  sha256_digest digest{};
  if (std::string why = digest_of_range(copy, copy.bundle_offset(), end, digest); !why.empty()) return why;
  bundle.digest = digest;
  if (digest == *bundle.recorded) {
    bundle.verdict = state::intact;
    return "";
  }
  bundle.why = "its SHA-256 is " + hex_digest(digest) + ", not the recorded " + hex_digest(*bundle.recorded);
  return "";
}

void print_text(const part& image, const part& bundle) {
  for (const auto& [name, p] : {std::pair{"image", &image}, std::pair{"bundle", &bundle}}) {
    if (p->verdict == state::intact)
      std::printf("%s: intact\n", name);
    else
      std::printf("%s: %s (%s)\n", name, describe(p->verdict), p->why.c_str());
  }
}

void print_json(const opened_launcher& copy, const part& image, const part& bundle) {
  const auto digest_or_null = [](const std::optional<sha256_digest>& d) {
    if (!d) return std::string("null");
    std::string text = "\"";
    text += hex_digest(*d);
    text += '"';
    return text;
  };
  const auto reason = [](const part& p) {
    return p.verdict == state::intact ? std::string("null") : json_string(p.why);
  };
  std::printf("{\"intact\": %s, \"file_size\": %llu, ",
              image.verdict != state::damaged && bundle.verdict != state::damaged ? "true" : "false",
              static_cast<unsigned long long>(copy.size));
  std::printf("\"image\": {\"state\": \"%s\", \"reason\": %s, \"sha256\": %s, \"recorded_sha256\": %s}, ",
              describe(image.verdict), reason(image).c_str(), digest_or_null(image.digest).c_str(),
              digest_or_null(image.recorded).c_str());
  const std::string length =
      copy.record.has(record_has_bundle) ? std::to_string(copy.record.bundle_length) : "null";
  std::printf(
      "\"bundle\": {\"state\": \"%s\", \"reason\": %s, \"offset\": %llu, \"length\": %s, \"sha256\": %s, "
      "\"recorded_sha256\": %s}}\n",
      describe(bundle.verdict), reason(bundle).c_str(), static_cast<unsigned long long>(copy.bundle_offset()),
      length.c_str(), digest_or_null(bundle.digest).c_str(), digest_or_null(bundle.recorded).c_str());
}

}  // namespace

int run_verify(const std::string& path, bool json) {
  const std::string subject = printable(path);
  opened_launcher copy;
  if (std::string why = open_launcher(path, copy); !why.empty()) {
    report_error(subject, why);
    return exit_failure;
  }
  if (copy.file.info.error == template_error::none) {
    report_error(subject, "is an unbound template, not a bound copy: there is nothing to verify");
    return exit_unbound;
  }
  part image, bundle;
  for (const std::string& why : {check_image(copy, image), check_bundle(copy, bundle)}) {
    if (why.empty()) continue;
    report_error(subject, "cannot read: " + why);
    return exit_failure;
  }
  if (json)
    print_json(copy, image, bundle);
  else
    print_text(image, bundle);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  const bool image_damaged = image.verdict == state::damaged;
  const bool bundle_damaged = bundle.verdict == state::damaged;
  if (!image_damaged && !bundle_damaged) return exit_ok;
  report_error(subject, image_damaged && bundle_damaged ? "damaged: its image and its bundle"
                        : image_damaged                 ? "damaged: its image"
                                                        : "damaged: its bundle");
  return exit_failure;
}

}  // namespace tarvin::bind
