// tarvin-bind extract: writes a bound copy's bundle out as it was appended, byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/bind/bind.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/hashed_copy.h"
#include "tools/bind/output.h"
#include "tools/bind/record.h"
#include "tools/bind/temporary_file.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// Copies [begin, end) of from to the end of out in one pass, and gives the digest of what out
// then holds.
outcome copy_range(int from, const std::string& from_path, std::uint64_t begin, std::uint64_t end, int out,
                   const std::string& out_path, sha256_digest& digest) {
  if (::lseek(from, static_cast<off_t>(begin), SEEK_SET) < 0)
    return failure{from_path, "cannot read: " + error_text(errno)};
  sha256 hash;
  if (const copy_fault fault = copy_hashed(from, out, end - begin, hash)) {
    switch (fault.what) {
      case copy_fault::kind::read:
        return failure{from_path, "cannot read: " + error_text(fault.error)};
      case copy_fault::kind::ended:
        return failure{from_path, "cannot read: " + error_text(ENODATA)};
      case copy_fault::kind::differs:
        return failure{out_path,
                       "verification of the written bundle failed: it does not read back as written"};
      case copy_fault::kind::write:
      case copy_fault::kind::none:
        break;
    }
    return failure{out_path, "cannot write: " + error_text(fault.error)};
  }
  digest = hash.finish();
  return std::nullopt;
}

outcome extract_bundle(const std::string& path, const std::string& given_output, bool force) {
  opened_launcher copy;
  if (std::string why = open_launcher(path, copy); !why.empty()) return failure{path, why};
  const std::uint64_t offset = copy.bundle_offset();
  if (offset == 0) return failure{path, "holds no bundle: its bundle offset is 0"};
  const std::uint64_t end = copy.bundle_end();
  if (copy.size < end || copy.size < offset)
    return failure{path, "was cut or stripped: it is " + std::to_string(copy.size) +
                             " bytes long, but its bundle ends at byte " +
                             std::to_string(std::max(end, offset))};

  std::string output = given_output;
  if (outcome f = follow_output_links(output)) return f;
  const output_name where = split_output(output);
  std::optional<struct stat> existing;
  if (outcome f = check_output(output, where, existing)) return f;
  struct stat source {};
  if (::fstat(copy.fd.get(), &source) != 0) return failure{path, "cannot stat: " + error_text(errno)};
  if (existing && same_file(*existing, source))
    return failure{given_output, "is the FILE itself; write the bundle elsewhere", exit_usage};
  if (existing && !force) return failure{given_output, "exists; give --force to replace it"};

  // As a bound copy is: written beside OUTPUT, checked, and only then renamed into place.
  temporary_file temp;
  if (const int e = temp.create(where.directory))
    return failure{output, "cannot create a file in " + where.directory + ": " + error_text(e)};
  sha256_digest digest{};
  if (outcome f = copy_range(copy.fd.get(), path, offset, end, temp.fd(), output, digest)) return f;
  if (copy.record.has(record_has_bundle) && digest != copy.record.bundle_sha256)
    return failure{path,
                   "its bundle is damaged: its SHA-256 is not the one recorded at binding (see 'tarvin-bind "
                   "verify')"};
  // A bundle is data, not a program.
  if (::fchmod(temp.fd(), 0666 & ~current_umask()) != 0)
    return failure{output, "cannot set permissions: " + error_text(errno)};
  if (::fsync(temp.fd()) != 0) return failure{output, "cannot sync: " + error_text(errno)};
  struct stat st {};
  if (::fstat(temp.fd(), &st) != 0) return failure{output, "cannot stat: " + error_text(errno)};
  if (static_cast<std::uint64_t>(st.st_size) != end - offset)
    return failure{output, "verification of the written bundle failed: it does not read back as written"};
  if (const int e = temp.close()) return failure{output, "cannot close: " + error_text(e)};
  if (const int e = temp.rename_to(output))
    return failure{output, "cannot rename the written bundle into place: " + error_text(e)};
  return sync_directory(where.directory, output);
}

}  // namespace

int run_extract(const std::string& path, const std::string& output, bool force) {
  const outcome f = extract_bundle(path, output, force);
  if (!f) return exit_ok;
  report_error(printable(f->subject), f->reason);
  return f->status;
}

}  // namespace tarvin::bind
