// tarvin-bind: writes the application's name (and, for a single-file application, the bundle's
// offset) into a copy of the launcher template, then proves the copy holds exactly that.
#include <cstdio>

#include "tools/bind/bind.h"
#include "tools/bind/options.h"
#include "tools/bind/targets.h"

namespace {

// Printed whole for command::help. Nothing ties this text to the tables in parse_arguments, so an
// option added, renamed or dropped there has to be changed here by hand, and so do the exit
// statuses listed at the end, which scripts may test for.
constexpr char usage[] =
    "Usage: tarvin-bind TEMPLATE OUTPUT (--app NAME | --app-file PATH) [--bundle FILE | --bundle-offset N] "
    "[--force]\n"
    "                   [--runtime-dir DIR] [--search LIST] [--sign-key KEY]\n"
    "       tarvin-bind --target TARGET OUTPUT (--app NAME | --app-file PATH) [...]\n"
    "       tarvin-bind show [--json] FILE\n"
    "       tarvin-bind verify [--json] [--allowed-signers FILE [--identity NAME]] FILE\n"
    "       tarvin-bind extract FILE OUTPUT [--force]\n"
    "       tarvin-bind statement COPY\n"
    "       tarvin-bind sign COPY (--key KEY | --signature FILE)\n"
    "       tarvin-bind signature COPY\n"
    "       tarvin-bind targets [--json]\n"
    "\n"
    "Writes to OUTPUT a copy of the unbound launcher TEMPLATE that is bound to the application NAME:\n"
    "the file name of its entry assembly, relative to the copy's directory (1 to 1024 bytes, not\n"
    "beginning with '/'). The copy is written beside OUTPUT under a temporary name, read back and\n"
    "checked against the template, and only then renamed to OUTPUT, with the template's permission\n"
    "bits less the umask and without set-ID bits. On any failure nothing is left behind and an\n"
    "existing OUTPUT stays as it was.\n"
    "\n"
    "  --app NAME          bind to NAME (also --app=NAME, as for every option with a value)\n"
    "  --app-file PATH     bind to the whole content of PATH, byte for byte (no newline is stripped)\n"
    "  --target TARGET     use the template of TARGET (linux-arm, ...) installed with this tool, in\n"
    "                      ../lib/tarvin/TARGET/tarvin from its own real path, instead of TEMPLATE\n"
    "  --bundle FILE       append FILE and record where it begins as the bundle header offset, and its\n"
    "                      length and SHA-256: a copy cut short then refuses to start\n"
    "  --bundle-offset N   record N (decimal) as the bundle header offset, appending nothing; N lies\n"
    "                      after the template's executable image and at most at the copy's end\n"
    "  --runtime-dir DIR   look for the runtime in DIR, relative to the copy's directory (not beginning\n"
    "                      with '/', at most 255 bytes), right after the application's own directory\n"
    "  --search LIST       the only places the copy may look for the runtime, comma-separated, always\n"
    "                      tried in this order: app, runtime-dir (with --runtime-dir), environment\n"
    "                      (VELMAR_ROOT_<ARCH>, VELMAR_ROOT), global (registered, else default location);\n"
    "                      default: all of them\n"
    "  --sign-key KEY      sign the copy with KEY, as 'sign --key KEY' does, before it takes OUTPUT's name\n"
    "  --force             replace an OUTPUT that is not a launcher copy (never the TEMPLATE, the\n"
    "                      bundle or the application file itself)\n"
    "  --json              with show, verify and targets: print one JSON object instead of lines\n"
    "  --key KEY           with sign: sign by running ssh-keygen -Y sign -f KEY (a private key, or a\n"
    "                      public key whose private half ssh-agent holds)\n"
    "  --signature FILE    with sign: attach the armored SSH signature in FILE, made elsewhere over the\n"
    "                      copy's statement in the namespace \"tarvin\"\n"
    "  --allowed-signers FILE  with verify: check the copy's signature against this allowed_signers\n"
    "                      file (ssh-keygen(1), ALLOWED SIGNERS)\n"
    "  --identity NAME     with verify --allowed-signers: the principal the signer must be\n"
    "  -h, --help          show this text\n"
    "  --version           show the version of tarvin-bind\n"
    "\n"
    "'show FILE' prints whether a launcher file is bound and to which application, its bundle header\n"
    "offset, file and host version, commit, target, C library, ELF format, slot position, search\n"
    "policy, and the bundle's length and SHA-256 and the image's SHA-256 as binding recorded them;\n"
    "'--json' prints the same as one JSON object.\n"
    "'verify FILE' recomputes the SHA-256 of the copy's image and bundle and reports each as intact,\n"
    "damaged or not recorded; with --allowed-signers, its signature as good, bad or none. 'extract\n"
    "FILE OUTPUT' writes the copy's bundle to OUTPUT (an existing OUTPUT only with --force).\n"
    "'statement COPY' prints the text that a signature over the copy signs, computed from its bytes;\n"
    "'sign COPY' signs it and attaches the signature after the copy's image or bundle, replacing any\n"
    "(the copy starts as before); 'signature COPY' prints the attached signature, armored.\n"
    "'targets' lists the installed targets and their templates (status 1 when none is installed).\n"
    "(To bind a template named as one of these commands, write it as ./show.)\n"
    "\n"
    "Exit status: 0 on success, 2 for a usage error, 1 for any other failure (verify: a damaged\n"
    "part); 3 for an unbound template (show, verify, statement, sign, signature); verify with\n"
    "--allowed-signers: 4 for a signature it does not accept, 5 for a copy that is not signed.\n";

// Prints text and flushes it at once, so that a write error turns into exit_failure here. Left to
// the flush at process exit, output lost to a full disk would still end with status 0.
int print_stdout(const char* text) {
  std::fputs(text, stdout);
  // The result of fputs is not needed: a failed write sets the stream's error indicator, which
  // ferror reads, while fflush catches bytes that were still waiting in the buffer. Both tests are
  // wanted, since fflush can succeed after an earlier write has failed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tarvin::bind::report_error("standard output", "cannot write");
    return tarvin::bind::exit_failure;
  }
  return tarvin::bind::exit_ok;
}

}  // namespace

// Errors of the command line are settled before the switch, because a result that carries an error
// leaves parsed.what at its default, help: switching first would answer a mistyped command line
// with the usage text and status 0.
int main(int argc, char** argv) {
  using namespace tarvin::bind;
  const parsed_arguments parsed = parse_arguments(argc, argv);
  // Has to come before the error_reason test, because parse_arguments fills in error_reason for
  // this case too. With '--target ../x' the run ends here with exit_failure; in the other order it
  // would end with exit_usage. The dereference holds because the parser sets bind.target together
  // with the flag.
  if (parsed.unknown_target) {
    report_error("--target", unknown_target_reason(*parsed.bind.target));
    return exit_failure;
  }
  // The subject can be a raw argument, so it passes through printable here. The reason does not
  // need that: where the parser quotes user text in a reason, it has already applied printable.
  if (!parsed.error_reason.empty()) {
    report_error(printable(parsed.error_subject), parsed.error_reason);
    return exit_usage;
  }
  // Each handler's result becomes the exit status. There is no default label, so a compiler that
  // warns about unhandled enumerators can point here when a command is added.
  switch (parsed.what) {
    case command::help:
      return print_stdout(usage);
    case command::version:
      // The pieces are joined as adjacent string literals, so both macros must expand to quoted
      // strings; a bare 1.2 would not compile.
      return print_stdout("tarvin-bind " TARVIN_BIND_VERSION " (commit " TARVIN_BIND_COMMIT ")\n");
    case command::show:
      return run_show(parsed.show_path, parsed.show_json);
    case command::verify:
      // The braced values are matched by position. The last two have the same type, so swapping
      // them would still compile. An identity arrives only together with allowed_signers, as the
      // parser refuses it alone.
      return run_verify({parsed.show_path, parsed.show_json, parsed.allowed_signers, parsed.identity});
    case command::statement:
      return run_statement(parsed.show_path);
    case command::signature:
      return run_signature(parsed.show_path);
    case command::sign:
      // Exactly one of sign.key and sign.signature is set at this point; the parser refuses both
      // and neither.
      return run_sign(parsed.sign);
    case command::extract:
      // Both paths are non-empty here and differ as text, which the parser has checked.
      return run_extract(parsed.show_path, parsed.extract_output, parsed.extract_force);
    case command::targets:
      return run_targets(parsed.show_json);
    case command::bind:
      return run_bind(parsed.bind);
  }
  // Reached only if parsed.what matches no case. Without this line main would return 0 by the
  // language's own rule, and a command added to the enum but not to the switch would look like a
  // success.
  return exit_failure;
}
