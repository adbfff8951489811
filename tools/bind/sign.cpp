// tarvin-bind statement, sign and signature: the text a signature over a copy signs, attaching a
// signature to a copy as its trailer, and printing the one attached.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/bind/bind.h"
#include "tools/bind/bound_copy.h"
#include "tools/bind/hashed_copy.h"
#include "tools/bind/output.h"
#include "tools/bind/signing.h"
#include "tools/bind/temporary_file.h"
#include "tools/bind/text.h"

namespace tarvin::bind {

namespace {

// Refuses a template with its own status, exit_unbound, so that callers can tell it from a file
// that could not be opened. template_error::none is the refused case because it marks a file that
// is still free to be bound.
outcome open_copy(const std::string& path, opened_launcher& copy) {
  if (std::string why = open_launcher(path, copy); !why.empty()) return failure{path, why};
  if (copy.file.info.error == template_error::none)
    return failure{path, "is an unbound template, not a bound copy", exit_unbound};
  return std::nullopt;
}

// An empty outcome is success. Otherwise the failure carries its own exit status, which is passed
// on unchanged.
int report(const outcome& f) {
  if (!f) return exit_ok;
  report_error(printable(f->subject), f->reason);
  return f->status;
}

// The result of fwrite needs no check of its own: a failed write leaves the stream's error flag
// set for ferror, and fflush brings out errors of bytes that were still buffered.
int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_error("standard output", "cannot write: " + error_text(errno));
    return exit_failure;
  }
  return exit_ok;
}

// Checks the written copy as a whole: it has the statement that was signed, and the trailer reads
// back as the signature.
outcome check_signed(int fd, const std::string& output, const std::string& statement,
                     const std::string& blob) {
  const auto fail = [&](const std::string& why) {
    return failure{output, "verification of the signed copy failed: " + why};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot stat: " + error_text(errno));
  // open_launcher takes over the descriptor it is given, so it gets a duplicate and fd stays open
  // for the caller. Both share one file offset, so reading through the duplicate can move the
  // position of fd.
  const int again = ::dup(fd);
  if (again < 0) return fail("cannot read it back: " + error_text(errno));
  opened_launcher written;
  if (std::string why = open_launcher(unique_fd(again), static_cast<std::uint64_t>(st.st_size), written);
      !why.empty())
    return fail(why);
  std::string found;
  if (std::string why = copy_statement(written, found); !why.empty()) return fail("it " + why);
  // The statement is computed again from the bytes as written, now with the trailer attached. It
  // must come out the same, so it must not depend on the trailer; a difference means that the
  // copied content changed on the way.
  if (found != statement) return fail("its statement is not the one that was signed");
  if (!written.trailer.present || written.trailer.blob != blob)
    return fail("its signature does not read back as written");
  return std::nullopt;
}

// Seeks to the end first, because the shared offset may have been moved by reading through a
// duplicate. The trailer must be the last thing in the file.
outcome append_trailer(int fd, const std::string& output, const std::string& blob) {
  const std::string trailer = trailer_bytes(blob);
  if (::lseek(fd, 0, SEEK_END) < 0) return failure{output, "cannot write: " + error_text(errno)};
  if (const int e = write_all(fd, reinterpret_cast<const unsigned char*>(trailer.data()), trailer.size()))
    return failure{output, "cannot write: " + error_text(e)};
  return std::nullopt;
}

// Signs a copy that already has its name, replacing any earlier signature. Either the key or a
// ready-made signature must be set in the request, and the key wins when both are.
outcome sign_copy(const sign_request& request) {
  std::string path = request.path;
  // Links are followed before anything else because a rename onto a symbolic link replaces the
  // link itself, not the file it points to. From here on path names the file to be replaced.
  if (outcome f = follow_output_links(path)) return f;
  opened_launcher copy;
  if (outcome f = open_copy(path, copy)) return f;
  // Bytes after a recorded bundle, and before any trailer, would stay in the copy unsigned.
  if (copy.record.has(record_has_bundle) && !copy.trailer.present && copy.size > copy.bundle_end())
    return failure{path, "holds " + std::to_string(copy.size - copy.bundle_end()) +
                             " bytes after its bundle, which a signature would not cover; bind it again"};
  // The last argument lets a damaged trailer pass, since it is about to be replaced. A damaged
  // image or bundle still stops the signing.
  std::string statement;
  if (std::string why = copy_statement(copy, statement, true); !why.empty()) return failure{path, why};

  std::string blob;
  if (request.key) {
    if (outcome f = sign_with_key(*request.key, statement, blob)) return f;
  } else {
    std::string armored;
    if (std::string why = read_small_file(*request.signature, armored); !why.empty())
      return failure{*request.signature, why};
    if (std::string why = accept_signature(armored, statement, blob); !why.empty())
      return failure{*request.signature, "refused: " + why};
  }

  // Written as a bound copy is: beside the copy under a temporary name, checked, then renamed over
  // it, so that a failure leaves the copy as it was.
  struct stat st {};
  // The mode comes from the open descriptor, so it belongs to the very file whose bytes are
  // copied, even if the path has come to name another since.
  if (::fstat(copy.fd.get(), &st) != 0) return failure{path, "cannot stat: " + error_text(errno)};
  // The temporary file goes into the output's own directory because rename does not work across
  // file systems.
  const output_name where = split_output(path);
  temporary_file temp;
  if (const int e = temp.create(where.directory))
    return failure{path, "cannot create a file in " + where.directory + ": " + error_text(e)};
  if (::lseek(copy.fd.get(), 0, SEEK_SET) != 0) return failure{path, "cannot read: " + error_text(errno)};
  // Copies only up to content_end, which leaves an old trailer out, so signing twice replaces the
  // signature instead of stacking a second one behind it.
  if (const copy_fault fault = copy_bytes(copy.fd.get(), temp.fd(), copy.content_end())) {
    // A source that ends early has no errno of its own, so ENODATA stands in for the 0 to give the
    // message a text.
    if (fault.what == copy_fault::kind::read || fault.what == copy_fault::kind::ended)
      return failure{path, "cannot read: " + error_text(fault.error != 0 ? fault.error : ENODATA)};
    return failure{path, "cannot write: " + error_text(fault.error)};
  }
  if (outcome f = append_trailer(temp.fd(), path, blob)) return f;
  // The copy keeps its permission bits; set-ID bits are never carried over to a file the signer
  // now owns, as binding never gives them.
  if (::fchmod(temp.fd(), st.st_mode & 0777) != 0)
    return failure{path, "cannot set permissions: " + error_text(errno)};
  // The data is synced before the rename, so that after a crash the final name does not lead to
  // contents that never reached the disk.
  if (::fsync(temp.fd()) != 0) return failure{path, "cannot sync: " + error_text(errno)};
  if (outcome f = check_signed(temp.fd(), path, statement, blob)) return f;
  if (const int e = temp.close()) return failure{path, "cannot close: " + error_text(e)};
  if (const int e = temp.rename_to(path))
    return failure{path, "cannot rename the signed copy into place: " + error_text(e)};
  // Syncing the directory makes the rename itself durable. A failure here is reported although the
  // signed copy is already in place.
  return sync_directory(where.directory, path);
}

}  // namespace

// Works directly on the file at fd, which is why the statement is taken before the trailer is
// appended. After a late failure the file may already carry the trailer, so the caller must give
// up the file rather than use it.
outcome sign_written_copy(int fd, const std::string& output, const std::string& key_path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure{output, "cannot stat: " + error_text(errno)};
  const int again = ::dup(fd);
  if (again < 0) return failure{output, "cannot read: " + error_text(errno)};
  opened_launcher written;
  if (std::string why = open_launcher(unique_fd(again), static_cast<std::uint64_t>(st.st_size), written);
      !why.empty())
    return failure{output, why};
  std::string statement, blob;
  if (std::string why = copy_statement(written, statement); !why.empty()) return failure{output, why};
  if (outcome f = sign_with_key(key_path, statement, blob)) return f;
  if (outcome f = append_trailer(fd, output, blob)) return f;
  if (::fsync(fd) != 0) return failure{output, "cannot sync: " + error_text(errno)};
  return check_signed(fd, output, statement, blob);
}

int run_statement(const std::string& path) {
  opened_launcher copy;
  if (outcome f = open_copy(path, copy)) return report(f);
  std::string statement;
  if (std::string why = copy_statement(copy, statement); !why.empty()) return report(failure{path, why});
  // Printed exactly as computed, with nothing added, because a signature made elsewhere has to
  // cover these same bytes.
  return print(statement);
}

// An unsigned copy and a damaged trailer are both failures with nothing on standard output, so the
// output is either a complete armored signature or empty.
int run_signature(const std::string& path) {
  opened_launcher copy;
  if (outcome f = open_copy(path, copy)) return report(f);
  const signature_report signature = read_signature(copy);
  if (signature.verdict == signature_state::none) return report(failure{path, "is not signed"});
  if (signature.verdict == signature_state::damaged)
    return report(failure{path, "its signature is damaged: " + signature.why});
  // The armor is made afresh from the stored binary, so its line breaks can differ from those of
  // the text that was once handed in.
  return print(armor_signature(copy.trailer.blob));
}

int run_sign(const sign_request& request) { return report(sign_copy(request)); }

}  // namespace tarvin::bind
