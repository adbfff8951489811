/*
 * Makes, accepts and judges the SSH signature that a copy carries in its trailer. Everything turns
 * on the statement, a text that copy_statement derives from the copy's checked parts. To sign,
 * sign_with_key pipes that text through ssh-keygen and passes the result to accept_signature, the
 * same gate that a signature made elsewhere goes through. To judge, read_signature first fills a
 * report as none, damaged or not checked; only a not checked one may go on to check_signature,
 * which settles it as good or bad. signature_line then puts the report into words.
 */
#include "tools/bind/signing.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "copy/signature_trailer.h"
#include "tools/bind/text.h"

// POSIX leaves it to the program to declare this. It is handed to ssh-keygen unchanged, so the
// child sees the user's own settings.
extern char** environ;

namespace tarvin::bind {

namespace {

constexpr char ssh_keygen[] = "ssh-keygen";
// sign_with_key compares a returned reason with this text to decide whether the failure is about
// ssh-keygen or about the key.
constexpr char not_on_path[] = "not found on the PATH; signing runs OpenSSH's ssh-keygen -Y sign";
// ssh-keygen writes a few hundred bytes of armor; more than this is not a signature.
constexpr std::size_t max_armored = 4 * max_signature_size;

// Ignores SIGPIPE while it lives, so that an ssh-keygen that exits without reading its input
// fails the write instead of ending tarvin-bind (whose temporary file would stay behind).
class pipe_signal_ignored {
 public:
  pipe_signal_ignored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  // The disposition belongs to the whole process, so the earlier one is put back as soon as the
  // write is over.
  ~pipe_signal_ignored() { sigaction(SIGPIPE, &saved_, nullptr); }
  pipe_signal_ignored(const pipe_signal_ignored&) = delete;
  pipe_signal_ignored& operator=(const pipe_signal_ignored&) = delete;

 private:
  struct sigaction saved_ {};
};

// O_CLOEXEC closes the child's inherited pipe ends at exec, while the duplicates made for its
// standard input and output stay open. Without it the child would hold the write end of its own
// input and never see that input end.
struct pipe_pair {
  unique_fd read, write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = unique_fd(fds[0]);
    write = unique_fd(fds[1]);
    return 0;
  }
};

// Runs ssh-keygen -q -Y sign -f key_path -n tarvin with statement on its standard input and gives
// its standard output. Returns "" or why it gave none.
std::string run_ssh_keygen(const std::string& key_path, const std::string& statement, std::string& output) {
  // Named from the child's side: in carries the statement to it, out brings the signature back.
  pipe_pair in, out;
  if (const int e = in.open()) return "cannot make a pipe: " + error_text(e);
  if (const int e = out.open()) return "cannot make a pipe: " + error_text(e);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  // The child starts with SIGPIPE as the system has it, whatever this process does with it.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // An argument vector, never a shell: the key's path goes to ssh-keygen exactly as given.
  std::string f = "-f", n = "-n", name_space = signature_namespace, quiet = "-q", y = "-Y", sign = "sign";
  std::string program = ssh_keygen, key = key_path;
  char* argv[] = {program.data(), quiet.data(), y.data(),          sign.data(), f.data(),
                  key.data(),     n.data(),     name_space.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns the error number instead of setting errno. Standard error is not
  // redirected and so stays the user's.
  const int spawned = posix_spawnp(&child, ssh_keygen, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned == ENOENT) return std::string(not_on_path);
  if (spawned != 0) return "cannot run ssh-keygen: " + error_text(spawned);
  // The child has its own duplicates of these ends. Were out.write kept open here, the read loop
  // below would never reach end of file, since this process itself would still count as a writer.
  in.read.close();
  out.write.close();

  int write_error = 0;
  {
    pipe_signal_ignored ignored;
    // A write error is kept, not returned at once: the child must still be waited for, and its
    // exit status usually explains more than a broken pipe.
    write_error =
        write_all(in.write.get(), reinterpret_cast<const unsigned char*>(statement.data()), statement.size());
    // Closing the pipe is what tells ssh-keygen that the statement is complete.
    in.write.close();
  }
  output.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(out.read.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Past the limit the output is still read but thrown away, so the child is not blocked by a
    // full pipe. The last piece kept is kept whole, so output stays shorter than max_armored plus
    // one 4096-byte buffer.
    if (output.size() < max_armored) output.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return "cannot wait for ssh-keygen: " + error_text(errno);
  // The most telling cause comes first: a signal, then a failing exit status, then the write
  // error. The exit status has a meaning only when no signal ended the child.
  if (WIFSIGNALED(status))
    return "ssh-keygen -Y sign was ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0)
    return "ssh-keygen -Y sign failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  if (write_error != 0) return "cannot hand ssh-keygen the statement: " + error_text(write_error);
  return "";
}

}  // namespace

// These words are part of the text and JSON listings, so changing one changes what scripts read.
const char* describe(signature_state state) {
  switch (state) {
    case signature_state::good:
      return "good";
    case signature_state::bad:
      return "bad";
    case signature_state::damaged:
      return "damaged";
    case signature_state::not_checked:
      return "not checked";
    case signature_state::none:
      return "none";
  }
  return "unknown";
}

std::string signature_report::key() const { return key_kind(signature.key_type) + " key " + fingerprint; }

// The report starts out as none, which is left standing for an unsigned copy. The key fields are
// filled only for not_checked, so callers must not use key() on the other results of this
// function.
signature_report read_signature(const opened_launcher& copy) {
  signature_report report;
  if (!copy.trailer.present) {
    report.why = "the copy is not signed";
    return report;
  }
  if (!copy.trailer.problem.empty()) {
    report.verdict = signature_state::damaged;
    report.why = "its trailer at byte " + std::to_string(copy.trailer.start) + ": " + copy.trailer.problem;
    return report;
  }
  // The trailer was read only with a blob that parses.
  parse_signature(copy.trailer.blob, report.signature);
  report.verdict = signature_state::not_checked;
  report.fingerprint = key_fingerprint(report.signature.key_blob);
  return report;
}

void check_signature(signature_report& report, const std::string& statement, const allowed_signers& signers,
                     const std::string& signers_name, const std::optional<std::string>& identity,
                     std::int64_t now) {
  // Starts as bad, so every early return below leaves a refusal with its reason; only the end of
  // the function turns it into good.
  report.verdict = signature_state::bad;
  const ssh_signature& s = report.signature;
  if (s.name_space != signature_namespace) {
    report.why = "it was made for the namespace \"" + printable(s.name_space) + "\", not \"" +
                 signature_namespace + "\"";
    return;
  }
  // unusable means that no check could be made, for instance for an unsupported key type, and a
  // plain mismatch gets its own wording. Both count as bad.
  if (const signature_check checked = bind::check_signature(s, statement); !checked.verified) {
    report.why = !checked.unusable.empty()
                     ? checked.unusable
                     : "it does not verify: the copy's statement is not what its " + report.key() + " signed";
    return;
  }
  // Asked only once the signature verifies. The key comes from the signature itself, so until
  // signers accepts it a match shows merely that some key signed.
  const signer_verdict verdict =
      check_signer(signers, signers_name, s.key_type, s.key_blob, s.name_space, identity, now);
  if (!verdict.accepted) {
    report.why = verdict.why;
    return;
  }
  report.verdict = signature_state::good;
  report.principal = verdict.principal;
  report.why.clear();
}

// good and not_checked name the key and so need a parsed signature; the other states show only
// their reason.
std::string signature_line(const signature_report& s) {
  switch (s.verdict) {
    case signature_state::good:
      return "good (" + s.key() + ", principal " + printable(s.principal) + ")";
    case signature_state::not_checked:
      return "not checked (" + s.key() + (s.why.empty() ? std::string("") : "; " + s.why) + ")";
    case signature_state::none:
    case signature_state::bad:
    case signature_state::damaged:
      break;
  }
  return std::string(describe(s.verdict)) + " (" + s.why + ")";
}

// statement is assigned only on success. The reasons are worded to follow a subject, as in "it has
// no statement: ...".
std::string copy_statement(const opened_launcher& copy, std::string& statement, bool replacing_trailer) {
  copy_part image, bundle;
  // A returned reason means that the parts could not be read. Parts that were read but do not
  // match the record come back as a damaged verdict instead, and are handled below.
  if (std::string why = check_parts(copy, true, image, bundle); !why.empty()) return "cannot read: " + why;
  const bool image_damaged = image.verdict == part_state::damaged;
  const bool bundle_damaged = bundle.verdict == part_state::damaged;
  if (image_damaged || bundle_damaged)
    return std::string("has no statement: its ") +
           (image_damaged && bundle_damaged ? "image and its bundle are"
            : image_damaged                 ? "image is"
                                            : "bundle is") +
           " damaged (see 'tarvin-bind verify')";
  if (copy.trailer.present && !copy.trailer.problem.empty() && !replacing_trailer)
    return "has no statement: its signature trailer is damaged (see 'tarvin-bind verify')";
  statement = statement_text(statement_of(copy, image, bundle));
  return "";
}

// The result is checked even though ssh-keygen has just made it, because it may have used a kind
// of key that tarvin-bind cannot verify. That has to surface before a trailer is written.
outcome sign_with_key(const std::string& key_path, const std::string& statement, std::string& blob) {
  std::string armored;
  if (std::string why = run_ssh_keygen(key_path, statement, armored); !why.empty())
    return failure{why == not_on_path ? std::string(ssh_keygen) : key_path, why};
  if (std::string why = accept_signature(armored, statement, blob); !why.empty())
    return failure{key_path, "ssh-keygen signed, but " + why};
  return std::nullopt;
}

// The checks build on each other: armor, structure, size, namespace, and the verification last.
// blob is filled by the first of them, so after a refusal it can hold unaccepted bytes and must
// not be used. No list of signers is consulted here.
std::string accept_signature(std::string_view armored, const std::string& statement, std::string& blob) {
  if (std::string why = unarmor_signature(armored, blob); !why.empty())
    return "it is no armored SSH signature: " + why;
  ssh_signature s;
  if (std::string why = parse_signature(blob, s); !why.empty()) return "the signature is malformed: " + why;
  if (blob.size() > max_signature_size)
    return "the signature is " + std::to_string(blob.size()) + " bytes long, more than a copy takes";
  if (s.name_space != signature_namespace)
    return "it was made for the namespace \"" + printable(s.name_space) + "\", not \"" + signature_namespace +
           "\" (ssh-keygen -Y sign -n " + signature_namespace + ")";
  if (const signature_check checked = bind::check_signature(s, statement); !checked.verified)
    return !checked.unusable.empty()
               ? checked.unusable
               : "it is not a signature over this copy's statement (tarvin-bind statement) by "
                 "its " +
                     key_kind(s.key_type) + " key " + key_fingerprint(s.key_blob);
  return "";
}

}  // namespace tarvin::bind
