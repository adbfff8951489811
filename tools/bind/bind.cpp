#include "tools/bind/bind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "copy/slot_layout.h"
#include "tools/bind/files.h"
#include "tools/bind/hashed_copy.h"
#include "tools/bind/launcher_file.h"
#include "tools/bind/output.h"
#include "tools/bind/record.h"
#include "tools/bind/signing.h"
#include "tools/bind/targets.h"
#include "tools/bind/template.h"
#include "tools/bind/temporary_file.h"

namespace tarvin::bind {

namespace {

struct loaded_template {
  struct stat st {};
  std::vector<unsigned char> image;
  template_info info;
  record_state record = record_state::absent;
};

outcome load_template(const std::string& path, const std::string& output_path, loaded_template& t) {
  unique_fd fd;
  if (std::string why = open_regular(path, fd, t.st); !why.empty()) return failure{path, why};
  // OUTPUT may name the template under another spelling or through a link; replacing the
  // template with its own bound copy would destroy it.
  struct stat out {};
  if (::stat(output_path.c_str(), &out) == 0 && out.st_dev == t.st.st_dev && out.st_ino == t.st.st_ino)
    return failure{output_path, "is the TEMPLATE itself; write the bound copy elsewhere", exit_usage};
  if (static_cast<std::uint64_t>(t.st.st_size) > max_template_size)
    return failure{path, "too large to be a launcher template"};
  if (const int e = read_to_end(fd.get(), max_template_size, t.image))
    return failure{path, "cannot read: " + error_text(e)};
  if (t.image.size() != static_cast<std::uint64_t>(t.st.st_size))
    return failure{path, "changed size while being read"};
  t.info = inspect_template(t.image.data(), t.image.size());
  if (t.info.error == template_error::already_bound)
    return failure{
        path, "already bound to '" + printable(t.info.bound_name) + "'; bind the unbound template instead"};
  if (t.info.error != template_error::none) return failure{path, describe(t.info.error)};
  t.record = record_state_of(t.image.data(), t.image.size(), t.info);
  if (t.record == record_state::several || t.record == record_state::not_in_data)
    return failure{path, describe(t.record)};
  if (t.record == record_state::usable) {
    const unsigned char* body = t.image.data() + t.info.record_position + record_signature_size;
    if (std::any_of(body, body + record_size - record_signature_size, [](unsigned char c) { return c != 0; }))
      return failure{path, "the unbound template already holds a publisher's record"};
  }
  return std::nullopt;
}

outcome load_name(const bind_request& request, std::string& name) {
  if (request.app_name) {
    name = *request.app_name;  // checked with the other arguments
    return std::nullopt;
  }
  const std::string& path = *request.app_file;
  unique_fd fd;
  struct stat st {};
  if (std::string why = open_regular(path, fd, st); !why.empty()) return failure{path, why};
  std::vector<unsigned char> content;
  const int e = read_to_end(fd.get(), max_bound_name, content);
  if (e == EFBIG) return failure{path, describe(name_error::too_long)};
  if (e != 0) return failure{path, "cannot read: " + error_text(e)};
  // The whole content is the name, byte for byte: a trailing newline would be part of it.
  name.assign(content.begin(), content.end());
  if (const name_error ne = check_name(name); ne != name_error::none) return failure{path, describe(ne)};
  return std::nullopt;
}

// "./a/./b.dll" => "a/b.dll": enough to see that a bound name spells OUTPUT's own base name.
std::string without_dot_steps(std::string name) {
  for (std::size_t at = 0; (at = name.find("/./", at)) != std::string::npos;) name.erase(at, 2);
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

// OUTPUT is replaced only by a fresh copy of what it already is, a launcher copy, unless --force
// says otherwise; and never, not even with --force, when it is one of the files the copy is made
// from or will run: the bundle, or the application the name points to (whose loss cannot be
// undone by binding again). The template itself was ruled out on loading it.
outcome check_replacement(const bind_request& request, const output_name& where,
                          const std::optional<struct stat>& existing, const std::string& name, int bundle) {
  const std::string& path = request.output_path;
  struct stat st {};
  const bool names_app =
      without_dot_steps(name) == where.base ||
      (existing && ::stat((where.directory + "/" + name).c_str(), &st) == 0 && same_file(st, *existing));
  if (names_app)
    return failure{path, "is the application file the copy is bound to; write the copy under another name",
                   exit_usage};
  if (!existing) return std::nullopt;
  if (bundle >= 0 && ::fstat(bundle, &st) == 0 && same_file(st, *existing))
    return failure{path, "is the BUNDLE itself; write the bound copy elsewhere", exit_usage};
  if (request.force) return std::nullopt;
  unique_fd fd;
  if (std::string why = open_regular(path, fd, st); !why.empty()) return failure{path, why};
  launcher_file file;
  if (const int e = read_launcher_file(fd.get(), static_cast<std::uint64_t>(st.st_size), file))
    return failure{path, "cannot read: " + error_text(e)};
  if (!file.problem.empty())
    return failure{path,
                   "exists and is not a launcher copy (" + file.problem + "); give --force to replace it"};
  return std::nullopt;
}

// A recorded offset must point where a bundle can begin: after the executable image, and no
// further than the end of the copy (where one appended later would begin).
outcome check_offset(std::uint64_t offset, const loaded_template& t) {
  if (offset < t.info.elf.image_end)
    return failure{"--bundle-offset",
                   std::to_string(offset) +
                       " lies inside the template's executable image, which ends at byte " +
                       std::to_string(t.info.elf.image_end),
                   exit_usage};
  if (offset > t.image.size())
    return failure{"--bundle-offset",
                   std::to_string(offset) + " lies past the end of the copy, which is " +
                       std::to_string(t.image.size()) + " bytes long",
                   exit_usage};
  return std::nullopt;
}

// Appends the bundle, from its current position, to out and feeds it to digest, in one pass. The
// size the bundle had when it was opened is the promise the copy is checked against: a source that
// ends early shrank.
outcome append_bundle(int bundle, const std::string& bundle_path, std::uint64_t size, int out,
                      const std::string& output_path, sha256& digest) {
  if (const copy_fault fault = copy_hashed(bundle, out, size, digest)) {
    switch (fault.what) {
      case copy_fault::kind::read:
        return failure{bundle_path, "cannot read: " + error_text(fault.error)};
      case copy_fault::kind::ended:
        return failure{bundle_path, "shrank while being copied: it ended after " + std::to_string(fault.at) +
                                        " of its " + std::to_string(size) + " bytes"};
      case copy_fault::kind::differs:
        return failure{output_path,
                       "verification of the written copy failed: the appended bundle differs from " +
                           bundle_path + " at its byte " + std::to_string(fault.at)};
      case copy_fault::kind::write:
      case copy_fault::kind::none:
        break;
    }
    return failure{output_path, "cannot write: " + error_text(fault.error)};
  }
  struct stat st {};
  if (::fstat(bundle, &st) != 0) return failure{bundle_path, "cannot stat: " + error_text(errno)};
  if (static_cast<std::uint64_t>(st.st_size) != size)
    return failure{bundle_path, "changed size while being copied (" + std::to_string(size) + " bytes, now " +
                                    std::to_string(st.st_size) + ")"};
  return std::nullopt;
}

// What the copy's record is to hold, when its template has one.
struct planned_record {
  bool written = false;
  record_contents contents;
};

// Reads the written image back and holds it against what it must be: the template's bytes except
// for the slot, the offset and the record, a slot that reads back as bound to name, and a record
// that reads back as planned (its image digest that of the copy read back). The bundle was read
// back as it was appended (append_bundle), so the digest recorded is that of the bytes the copy
// holds. This is what turns "wrote without an error" into "wrote the right thing".
outcome verify_copy(int fd, const std::string& output_path, const loaded_template& t, const std::string& name,
                    std::uint64_t offset, const planned_record& record, std::uint64_t bundle_size,
                    mode_t mode) {
  const auto fail = [&](const std::string& why) {
    return failure{output_path, "verification of the written copy failed: " + why};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot stat: " + error_text(errno));
  const std::uint64_t expected_size = t.image.size() + bundle_size;
  if (static_cast<std::uint64_t>(st.st_size) != expected_size)
    return fail("it is " + std::to_string(st.st_size) + " bytes long, not " + std::to_string(expected_size));
  if ((st.st_mode & 07777) != mode) return fail("its permission bits are not the template's");

  std::vector<unsigned char> copy(t.image.size());
  if (const int e = pread_exact(fd, copy.data(), copy.size(), 0))
    return fail("cannot read it back: " + error_text(e));
  // The record's body is checked on its own; the rest must be the template's.
  std::vector<unsigned char> record_body;
  const std::size_t body_at = t.info.record_position + record_signature_size;
  if (record.written) {
    record_body.assign(copy.begin() + static_cast<std::ptrdiff_t>(body_at),
                       copy.begin() + static_cast<std::ptrdiff_t>(t.info.record_position + record_size));
    std::copy_n(t.image.begin() + static_cast<std::ptrdiff_t>(body_at), record_body.size(),
                copy.begin() + static_cast<std::ptrdiff_t>(body_at));
  }
  if (const auto at =
          first_unexpected_byte(t.image.data(), copy.data(), copy.size(), t.info.slot_position, name, offset))
    return fail("byte " + std::to_string(*at) + " is not what was meant to be written");
  const template_info back = inspect_template(copy.data(), copy.size());
  if (back.error != template_error::already_bound || back.bound_name != name || back.bundle_offset != offset)
    return fail("it does not read back as bound to '" + printable(name) + "' with bundle offset " +
                std::to_string(offset));
  if (record.written) {
    std::copy(record_body.begin(), record_body.end(), copy.begin() + static_cast<std::ptrdiff_t>(body_at));
    const record_contents read_back = decode_record(copy.data() + t.info.record_position);
    if (read_back != record.contents) return fail("its publisher's record does not read back as written");
    const std::uint64_t image_length = offset != 0 ? offset : copy.size();
    if (image_digest(copy.data(), static_cast<std::size_t>(image_length), t.info.slot_position,
                     t.info.record_position) != read_back.image_sha256)
      return fail("the image's SHA-256 is not the one its record holds");
  }

  return std::nullopt;
}

// The record of a copy bound from t: the image's digest at every bind, the policy and the bundle's
// length when asked for (its digest is added once the bundle has been copied). A template older
// than the record gets none, and cannot take a policy.
outcome plan_record(const bind_request& request, const loaded_template& t, const std::string& template_path,
                    bool with_bundle, std::uint64_t bundle_size, planned_record& record) {
  const bool policy = request.runtime_dir || request.search;
  if (t.record != record_state::usable) {
    if (policy)
      return failure{template_path, std::string(describe(t.record)) + "; it cannot carry a search policy"};
    return std::nullopt;
  }
  record.written = true;
  record_contents& contents = record.contents;
  contents.format = record_format;
  contents.flags = record_has_image;
  if (policy) {
    contents.flags |= record_has_policy;
    contents.search = request.search.value_or(request.runtime_dir ? search_all : search_default);
    contents.runtime_dir = request.runtime_dir.value_or("");
  }
  if (with_bundle) {
    contents.flags |= record_has_bundle;
    contents.bundle_length = bundle_size;
  }
  return std::nullopt;
}

outcome bind_copy(const bind_request& given) {
  bind_request request = given;
  if (outcome f = follow_output_links(request.output_path)) return f;
  const output_name where = split_output(request.output_path);
  std::optional<struct stat> existing;
  if (outcome f = check_output(request.output_path, where, existing)) return f;

  std::string template_path = request.template_path;
  if (request.target) {
    if (std::string why = installed_template(*request.target, template_path); !why.empty())
      return failure{"--target", why};
  }
  loaded_template t;
  if (outcome f = load_template(template_path, request.output_path, t)) return f;
  if (request.target) {
    // A template copied into the wrong directory would bind, and fail only on the device.
    const std::string found =
        target_name(t.info.elf, interpreter(t.image.data(), t.image.size(), t.info.elf));
    if (found != *request.target)
      return failure{template_path, "is the template of " +
                                        (found.empty() ? describe_target(t.info.elf) : found) + ", not of " +
                                        *request.target};
  }
  if (request.bundle_offset) {
    if (outcome f = check_offset(*request.bundle_offset, t)) return f;
  }
  std::string name;
  if (outcome f = load_name(request, name)) return f;

  unique_fd bundle;
  std::uint64_t bundle_size = 0;
  std::uint64_t offset = request.bundle_offset.value_or(0);
  if (request.bundle_path) {
    struct stat st {};
    if (std::string why = open_regular(*request.bundle_path, bundle, st); !why.empty())
      return failure{*request.bundle_path, why};
    bundle_size = static_cast<std::uint64_t>(st.st_size);
    if (bundle_size == 0) return failure{*request.bundle_path, "is empty; a bundle begins with its header"};
    // The bundle begins where the template ends.
    offset = t.image.size();
  }
  if (outcome f = check_replacement(request, where, existing, name, bundle.valid() ? bundle.get() : -1))
    return f;
  planned_record record;
  if (outcome f = plan_record(request, t, template_path, bundle.valid(), bundle_size, record)) return f;

  std::vector<unsigned char> bound = t.image;
  if (const name_error ne = check_name_in_slot(bound.data(), bound.size(), t.info.slot_position, name);
      ne != name_error::none)
    return failure{template_path, describe(ne)};
  if (!patch_slot(bound.data(), bound.size(), t.info.slot_position, name, offset))
    return failure{template_path, "the binding slot cannot be written"};
  // A name holding the record's signature would give the copy a second record.
  if (inspect_template(bound.data(), bound.size()).record_count != t.info.record_count)
    return failure{template_path, "the application name would form a second publisher's record in the copy"};
  unsigned char* const record_at = bound.data() + t.info.record_position;
  if (record.written) {
    // The image is what comes before the bundle; without one, the whole copy.
    const std::uint64_t image_length = offset != 0 ? offset : bound.size();
    record.contents.image_sha256 = image_digest(bound.data(), static_cast<std::size_t>(image_length),
                                                t.info.slot_position, t.info.record_position);
    if (!encode_record(record.contents, record_at))
      return failure{template_path, "the publisher's record cannot be written"};
  }

  // The copy is written and verified under a temporary name and only then renamed to OUTPUT. A
  // copy that fails verification is removed without ever having been OUTPUT, so a previous OUTPUT
  // stays as it was; verifying after the rename would mean either leaving a bad file in place or
  // deleting the previous one along with it.
  temporary_file temp;
  if (const int e = temp.create(where.directory))
    return failure{request.output_path, "cannot create a file in " + where.directory + ": " + error_text(e)};
  if (const int e = write_all(temp.fd(), bound.data(), bound.size()))
    return failure{request.output_path, "cannot write: " + error_text(e)};
  if (bundle.valid()) {
    sha256 digest;
    if (outcome f = append_bundle(bundle.get(), *request.bundle_path, bundle_size, temp.fd(),
                                  request.output_path, digest))
      return f;
    // The bundle's digest is known only now, after the image it is recorded in was written.
    if (record.written) {
      record.contents.bundle_sha256 = digest.finish();
      encode_record(record.contents, record_at);
      if (const int e = pwrite_all(temp.fd(), record_at, record_size, t.info.record_position))
        return failure{request.output_path, "cannot write: " + error_text(e)};
    }
  }
  // The copy is as executable as the template, for the same users, less what the umask takes
  // away: a world-writable template must not give a world-writable copy. Set-id bits are not
  // carried over, since a bound copy should not gain privileges by being made.
  const mode_t mode = t.st.st_mode & 0777 & ~current_umask();
  if (::fchmod(temp.fd(), mode) != 0)
    return failure{request.output_path, "cannot set permissions: " + error_text(errno)};
  if (::fsync(temp.fd()) != 0) return failure{request.output_path, "cannot sync: " + error_text(errno)};
  if (outcome f = verify_copy(temp.fd(), request.output_path, t, name, offset, record, bundle_size, mode))
    return f;
  if (request.sign_key) {
    if (outcome f = sign_written_copy(temp.fd(), request.output_path, *request.sign_key)) return f;
  }
  if (const int e = temp.close()) return failure{request.output_path, "cannot close: " + error_text(e)};
  if (const int e = temp.rename_to(request.output_path))
    return failure{request.output_path, "cannot rename the written copy into place: " + error_text(e)};
  return sync_directory(where.directory, request.output_path);
}

}  // namespace

void report_error(std::string_view subject, std::string_view reason) {
  std::fprintf(stderr, "tarvin-bind: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
               static_cast<int>(reason.size()), reason.data());
}

int run_bind(const bind_request& request) {
  const outcome f = bind_copy(request);
  if (!f) return exit_ok;
  report_error(printable(f->subject), f->reason);
  return f->status;
}

}  // namespace tarvin::bind
