/*
 * Opens a launcher, finds where its image, bundle and signature trailer lie, and compares the
 * first two with the digests in its record. open_launcher must come first, since the checks work
 * on the front bytes, facts, record and trailer it stores. check_parts then fills one copy_part
 * for the image and one for the bundle, and statement_of turns those parts into the facts of a
 * statement. Failed reads come back as a returned text or errno value, while damage is noted in a
 * part's verdict and why, and a broken trailer in its problem.
 */
#include "tools/bind/bound_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "copy/signature_trailer.h"
#include "tools/bind/bind.h"
#include "tools/bind/elf_reader.h"
#include "tools/bind/ssh_signature.h"
#include "tools/bind/template.h"

namespace tarvin::bind {

namespace {

// Saturates instead of wrapping, so an absurd recorded length ends past the file and not inside
// it. Offset 4096 with length 2^64-1 would wrap to 4095; here it gives 2^64-1, which check_bundle
// reports as damage.
std::uint64_t recorded_end(std::uint64_t offset, std::uint64_t length) {
  return length > std::numeric_limits<std::uint64_t>::max() - offset
             ? std::numeric_limits<std::uint64_t>::max()
             : offset + length;
}

// A non-empty result means a read failed. A cut, oversized or altered image returns "" and is told
// through verdict and why.
std::string check_image(const opened_launcher& copy, bool all_digests, copy_part& image) {
  const bool recorded = copy.record.has(record_has_image);
  if (!recorded) {
    image.why = copy.record.format == 0 ? "the copy has no record of it" : "no digest of it was recorded";
    if (!all_digests) return "";
  } else {
    image.recorded = copy.record.image_sha256;
    // Damaged is the starting verdict for a recorded image, so each early return below leaves it
    // standing; only a matching digest changes it to intact.
    image.verdict = part_state::damaged;
  }
  const std::uint64_t length = copy.image_length();
  // Without a bundle the image ends at the trailer or the file's end, so this catches a file
  // shorter than its bundle offset. With all_digests it marks even an unrecorded image damaged.
  if (copy.size < length) {
    image.verdict = part_state::damaged;
    image.why = "the file is " + std::to_string(copy.size) + " bytes long, but its image ends at byte " +
                std::to_string(length) + ": the file was cut";
    return "";
  }
  // The length may come from the bundle offset stored in the file, so it is bounded before the
  // buffer below is sized by it.
  if (length > max_template_size) {
    image.verdict = part_state::damaged;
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
  image.computed = image_digest(data, static_cast<std::size_t>(length), info.slot_position,
                                copy.has_record ? std::optional(info.record_position) : std::nullopt);
  // computed is kept for statement_of even where there is nothing to compare; digest is set only
  // beside a recorded one.
  if (!recorded) return "";
  image.digest = image.computed;
  if (*image.digest == *image.recorded) {
    image.verdict = part_state::intact;
    return "";
  }
  image.why =
      "its SHA-256 is " + hex_digest(*image.digest) + ", not the recorded " + hex_digest(*image.recorded);
  return "";
}

// Follows the same pattern as check_image: read errors are returned, findings go into the part. A
// copy without a bundle leaves early, with computed unset and length 0, even under all_digests.
std::string check_bundle(const opened_launcher& copy, bool all_digests, copy_part& bundle) {
  const std::uint64_t offset = copy.bundle_offset();
  const bool recorded = copy.record.has(record_has_bundle);
  if (!recorded) {
    bundle.why = offset == 0               ? "the copy has no bundle"
                 : copy.record.format == 0 ? "the copy has no record of it"
                                           : "it was bound by its offset alone";
    if (offset == 0 || !all_digests) return "";
  } else {
    bundle.recorded = copy.record.bundle_sha256;
    bundle.verdict = part_state::damaged;
  }
  const std::uint64_t end = copy.bundle_end();
  // The second test matters when no length was recorded, because the end is then where the file's
  // content ends. With offset 5000 in a file cut to 3000 bytes, end is 3000 and the first test
  // passes it; the message names byte 5000, the larger of the two. It also keeps end - offset from
  // wrapping below.
  if (copy.size < end || end < offset) {
    bundle.verdict = part_state::damaged;
    bundle.why = "the file is " + std::to_string(copy.size) + " bytes long, but its bundle ends at byte " +
                 std::to_string(std::max(end, offset)) + ": the file was cut or stripped";
    return "";
  }
  sha256_digest digest{};
  if (std::string why = digest_of_range(copy, offset, end, digest); !why.empty()) return why;
  bundle.computed = digest;
  bundle.length = end - offset;
  if (!recorded) return "";
  bundle.digest = digest;
  if (digest == *bundle.recorded) {
    bundle.verdict = part_state::intact;
    return "";
  }
  bundle.why = "its SHA-256 is " + hex_digest(digest) + ", not the recorded " + hex_digest(*bundle.recorded);
  return "";
}

// Each byte is widened before its shift, so a high p[3] is not shifted into the sign bit of an
// int. The bytes 2c 01 00 00 give 300.
std::uint32_t load_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

}  // namespace

std::uint64_t opened_launcher::bundle_end() const {
  if (!record.has(record_has_bundle)) return content_end();
  // The recorded length counts even if the file is shorter, which is how check_bundle notices a
  // cut.
  return recorded_end(bundle_offset(), record.bundle_length);
}

// begin must not exceed end, as upto - at is unsigned. If front holds 1000 bytes, the range 900 to
// 5000 takes 100 bytes from it and reads the other 4100 from the file in pieces of at most 1 MiB.
std::string digest_of_range(const opened_launcher& launcher, std::uint64_t begin, std::uint64_t end,
                            sha256_digest& digest) {
  sha256 hash;
  const std::vector<unsigned char>& front = launcher.file.front;
  std::uint64_t at = begin;
  if (at < front.size()) {
    const std::uint64_t upto = std::min<std::uint64_t>(end, front.size());
    hash.update(front.data() + at, static_cast<std::size_t>(upto - at));
    at = upto;
  }
  // Stays empty when front covered the whole range, and the loop is then skipped.
  std::vector<unsigned char> buffer(at < end ? 1024 * 1024 : 0);
  while (at < end) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    if (const int e = pread_exact(launcher.fd.get(), buffer.data(), n, at)) return error_text(e);
    hash.update(buffer.data(), n);
    at += n;
  }
  digest = hash.finish();
  return "";
}

std::string open_launcher(const std::string& path, opened_launcher& launcher) {
  unique_fd fd;
  struct stat st {};
  if (std::string why = open_regular(path, fd, st); !why.empty()) return why;
  return open_launcher(std::move(fd), static_cast<std::uint64_t>(st.st_size), launcher);
}

// Expects a fresh launcher, since record is written only when a usable one is found. The order is
// fixed: the facts locate the record, and the record says where the bundle ends, which the trailer
// needs.
std::string open_launcher(unique_fd fd, std::uint64_t size, opened_launcher& launcher) {
  launcher.fd = std::move(fd);
  launcher.size = size;
  // The descriptor may have been read from already, so it is rewound first.
  if (::lseek(launcher.fd.get(), 0, SEEK_SET) != 0) return "cannot read: " + error_text(errno);
  if (const int e = read_launcher_file(launcher.fd.get(), launcher.size, launcher.file))
    return "cannot read: " + error_text(e);
  if (!launcher.file.problem.empty()) return launcher.file.problem;
  const template_info& info = launcher.file.info;
  launcher.has_record =
      record_state_of(launcher.file.front.data(), launcher.file.front.size(), info) == record_state::usable;
  if (launcher.has_record) launcher.record = decode_record(launcher.file.front.data() + info.record_position);
  // The member bundle_end() won't do here: without a recorded bundle it falls back on the trailer,
  // which has not been read yet.
  const std::optional<std::uint64_t> bundle_end =
      launcher.record.has(record_has_bundle)
          ? std::optional(recorded_end(launcher.bundle_offset(), launcher.record.bundle_length))
          : std::nullopt;
  if (const int e = read_signature_trailer(launcher.fd.get(), size, bundle_end, launcher.trailer))
    return "cannot read: " + error_text(e);
  return "";
}

// Works backwards from the file's end: marker, then length, then signature. No trailer leaves
// present false, an unreadable one sets problem, and both return 0.
int read_signature_trailer(int fd, std::uint64_t size, std::optional<std::uint64_t> bundle_end,
                           signature_trailer& trailer) {
  trailer = {};
  if (size < signature_trailer_fixed) return 0;
  // Where a recorded bundle ends at the file's end, or too close to it for a trailer, the last
  // bytes are the bundle's.
  if (bundle_end && (*bundle_end > size || size - *bundle_end <= signature_trailer_fixed)) return 0;
  unsigned char fixed[signature_trailer_fixed];
  if (const int e = pread_exact(fd, fixed, sizeof fixed, size - sizeof fixed)) return e;
  if (std::memcmp(fixed + signature_length_size, signature_marker, signature_marker_size) != 0) return 0;
  trailer.present = true;
  const std::uint64_t before = size - signature_trailer_fixed;  // the bytes in front of the length
  const std::uint32_t length = load_le32(fixed);
  // A recorded bundle says where the trailer begins, whatever its length field says.
  trailer.start = bundle_end ? *bundle_end : before;
  // The last test keeps before - length from wrapping, and the second bounds the blob's
  // allocation.
  if (length == 0 || length > max_signature_size || length > before) {
    trailer.problem = "its length field says " + std::to_string(length) + " bytes, " +
                      (length == 0                   ? std::string("none at all")
                       : length > max_signature_size ? "more than any signature holds"
                                                     : "more than the file holds in front of it");
    return 0;
  }
  trailer.start = before - length;
  // With a bundle ending at 1000, before at 1300 and a length of 200, the signature would start at
  // 1100. The 300 bytes in between contradict the field, so start goes back to 1000.
  if (bundle_end && trailer.start != *bundle_end) {
    trailer.problem = "its length field says " + std::to_string(length) + " bytes, but " +
                      std::to_string(before - *bundle_end) + " lie between the bundle's end and it";
    trailer.start = *bundle_end;
    return 0;
  }
  trailer.blob.resize(length);
  if (const int e =
          pread_exact(fd, reinterpret_cast<unsigned char*>(trailer.blob.data()), length, trailer.start))
    return e;
  ssh_signature parsed;
  if (!trailer.blob.starts_with("SSHSIG"))
    trailer.problem =
        "its length field says " + std::to_string(length) + " bytes, which do not begin with a signature";
  else if (std::string why = parse_signature(trailer.blob, parsed); !why.empty())
    trailer.problem = "the signature in it is malformed: " + why;
  // A blob is left only when it parsed, so blob and problem are never both filled.
  if (!trailer.problem.empty()) trailer.blob.clear();
  return 0;
}

std::string trailer_bytes(const std::string& blob) {
  std::string bytes = blob;
  const auto length = static_cast<std::uint32_t>(blob.size());
  // Lowest byte first, as load_le32 reads it back: a blob of 300 bytes is followed by 2c 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((length >> shift) & 0xff);
  bytes.append(signature_marker, signature_marker_size);
  return bytes;
}

const char* describe(part_state state) {
  switch (state) {
    case part_state::intact:
      return "intact";
    case part_state::damaged:
      return "damaged";
    case part_state::not_recorded:
      return "not recorded";
  }
  return "unknown";
}

// A failed read of the image ends the check before the bundle is looked at. Both parts should come
// in freshly made, because a verdict that is not set here keeps its initial not_recorded.
std::string check_parts(const opened_launcher& copy, bool all_digests, copy_part& image, copy_part& bundle) {
  if (std::string why = check_image(copy, all_digests, image); !why.empty()) return why;
  return check_bundle(copy, all_digests, bundle);
}

statement_facts statement_of(const opened_launcher& copy, const copy_part& image, const copy_part& bundle) {
  statement_facts facts;
  const launcher_file& file = copy.file;
  facts.target = target_name(file.info.elf, interpreter(file.front.data(), file.front.size(), file.info.elf));
  facts.app = file.info.bound_name;
  facts.image_sha256 = image.computed.value_or(sha256_digest{});
  facts.has_bundle = copy.bundle_offset() != 0;
  facts.bundle_length = bundle.length;
  // Without a bundle nothing was computed, so length and digest are just zeros; has_bundle is what
  // tells a reader to disregard them.
  facts.bundle_sha256 = bundle.computed.value_or(sha256_digest{});
  facts.policy = copy.record.policy();
  return facts;
}

}  // namespace tarvin::bind
