/*
 * Turns argv into a parsed_arguments in two passes. The first walks the arguments from left to
 * right, storing option values in local optionals and everything else in a list of positional
 * arguments. The second takes the first positional as the command, rejects options that belong to
 * other commands, checks the argument count and fills in the fields that command uses. When no
 * command word matches, the line is a request to bind, which has the longest list of checks. The
 * first problem found ends the parse and is returned as a result holding a subject and a reason.
 */
#include "tools/bind/options.h"

#include <limits>
#include <vector>

#include "tools/bind/record.h"
#include "tools/bind/template.h"

namespace tarvin::bind {

namespace {

// Ties an option's spelling to the local that receives its value. A filled optional also means
// "already given", so '--app=' counts as given although its value is empty.
struct option_value {
  std::string_view name;
  std::optional<std::string>* target;
};

struct option_flag {
  std::string_view name;
  bool* target;
};

// Starts from a fresh result, so nothing parsed before the error reaches the caller. The field
// what keeps its default, help, so callers must look at error_reason first.
parsed_arguments usage_error(std::string subject, std::string reason) {
  parsed_arguments parsed;
  parsed.error_subject = std::move(subject);
  parsed.error_reason = std::move(reason);
  return parsed;
}

// Built by appending: gcc 12 at -O3 warns (-Wrestrict) about "'" + std::string.
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += printable(text);
  out += '\'';
  return out;
}

}  // namespace

bool is_target_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Every kind of bad input gives the same nullopt; the caller words the message. Leading zeros are
// accepted: "007" => 7.
std::optional<std::uint64_t> parse_bundle_offset(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161 a next digit 5 passes, as (max - 5) / 10 is that same number, and
    // gives the maximum; a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Tested after the loop so that "000" is refused as well as "0".
  if (value == 0) return std::nullopt;
  return value;
}

parsed_arguments parse_arguments(int argc, const char* const* argv) {
  parsed_arguments parsed;
  std::optional<std::string> app, app_file, bundle, offset_text, target, runtime_dir, search, sign_key, key,
      signature, allowed_signers, identity;
  bool force = false, json = false;
  // A new option needs a row here and a place in one of the groups computed after the loop;
  // without the latter, commands that do not take it would ignore it silently.
  const option_value options[] = {{"--app", &app},
                                  {"--app-file", &app_file},
                                  {"--bundle", &bundle},
                                  {"--bundle-offset", &offset_text},
                                  {"--target", &target},
                                  {"--runtime-dir", &runtime_dir},
                                  {"--search", &search},
                                  {"--sign-key", &sign_key},
                                  {"--key", &key},
                                  {"--signature", &signature},
                                  {"--allowed-signers", &allowed_signers},
                                  {"--identity", &identity}};
  const option_flag flags[] = {{"--force", &force}, {"--json", &json}};

  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as positional; the size test also keeps arg[0] from
    // being read on an empty view. After "--" even '--force' lands here.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    // Only the first "--" is swallowed; a second one is positional. Command words are still
    // recognised after it, as they are looked up in positional later.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Wins over everything to its right but not over an error to its left: '--help --bogus' shows
    // the help, '--bogus --help' reports --bogus.
    if (arg == "--help" || arg == "-h") {
      parsed.what = command::help;
      return parsed;
    }
    if (arg == "--version") {
      parsed.what = command::version;
      return parsed;
    }
    // Without a '=' find gives npos and substr returns the whole argument. Only the first '='
    // splits: '--app=a=b' is --app with the value "a=b".
    const std::string_view name = arg.substr(0, arg.find('='));
    const option_flag* flag = nullptr;
    for (const option_flag& f : flags)
      if (f.name == name) flag = &f;
    if (flag != nullptr) {
      // A name shorter than the argument means a '=' was there, so even '--force=' is refused.
      if (name.size() < arg.size()) return usage_error(std::string(name), "takes no value");
      if (*flag->target) return usage_error(std::string(name), "given more than once");
      *flag->target = true;
      continue;
    }
    const option_value* option = nullptr;
    for (const option_value& o : options)
      if (o.name == name) option = &o;
    if (option == nullptr) return usage_error(std::string(arg), "unknown option; see 'tarvin-bind --help'");
    if (option->target->has_value()) return usage_error(std::string(name), "given more than once");
    // The value in the next argument is taken as it stands, even when it begins with '-': '--app
    // --force' names the application "--force". The ++i keeps the loop from reading it again as an
    // option.
    if (name.size() < arg.size()) {
      *option->target = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *option->target = std::string(argv[++i]);
    } else {
      return usage_error(std::string(name), "needs a value");
    }
  }

  // These test whether an option was given, not whether its value is empty. --force and --json
  // stay out of the groups because several commands share them, so each branch below judges them
  // itself.
  const bool binding_options =
      app || app_file || bundle || offset_text || target || runtime_dir || search || sign_key;
  const bool signing_options = key || signature;
  const bool checking_options = allowed_signers || identity;
  // Runs before the command is known, so an empty value is reported ahead of an option that does
  // not belong. The pairs hold pointers, which avoids copying the optionals.
  for (const auto& [name, value] :
       {std::pair{"--sign-key", &sign_key}, std::pair{"--key", &key}, std::pair{"--signature", &signature},
        std::pair{"--allowed-signers", &allowed_signers}})
    if (*value && (*value)->empty()) return usage_error(name, "needs a file name");
  if (identity && identity->empty()) return usage_error("--identity", "needs a principal");
  const std::string verb = positional.empty() ? "" : positional[0];
  if (verb == "show") {
    if (binding_options || signing_options || checking_options || force)
      return usage_error(verb, "takes no options but --json and --help");
    // The count includes the command word itself, so 2 means one FILE.
    if (positional.size() != 2) return usage_error(verb, "needs exactly one FILE");
    parsed.what = command::show;
    parsed.show_path = positional[1];
    parsed.show_json = json;
    return parsed;
  }
  if (verb == "verify") {
    if (binding_options || signing_options || force)
      return usage_error(verb, "takes no options but --json, --allowed-signers, --identity and --help");
    if (positional.size() != 2) return usage_error(verb, "needs exactly one FILE");
    if (identity && !allowed_signers)
      return usage_error("--identity", "needs --allowed-signers FILE, against which the signer is checked");
    parsed.what = command::verify;
    parsed.show_path = positional[1];
    parsed.show_json = json;
    parsed.allowed_signers = std::move(allowed_signers);
    parsed.identity = std::move(identity);
    return parsed;
  }
  if (verb == "statement" || verb == "signature") {
    if (binding_options || signing_options || checking_options || force || json)
      return usage_error(verb, "takes no options but --help");
    if (positional.size() != 2) return usage_error(verb, "needs exactly one COPY");
    parsed.what = verb == "statement" ? command::statement : command::signature;
    parsed.show_path = positional[1];
    return parsed;
  }
  if (verb == "sign") {
    if (binding_options || checking_options || force || json)
      return usage_error(verb, "takes no options but --key, --signature and --help");
    if (positional.size() != 2) return usage_error(verb, "needs exactly one COPY");
    if (key && signature) return usage_error("--key", "cannot be combined with --signature");
    if (!key && !signature) return usage_error(verb, "needs --key FILE or --signature FILE");
    parsed.what = command::sign;
    // Filled by position: path, key, signature. The last two share a type, so their order matters
    // and the compiler would not notice a swap.
    parsed.sign = {positional[1], std::move(key), std::move(signature)};
    return parsed;
  }
  if (verb == "extract") {
    if (binding_options || signing_options || checking_options || json)
      return usage_error(verb, "takes no options but --force and --help");
    if (positional.size() != 3) return usage_error(verb, "needs a FILE and an OUTPUT");
    if (positional[1].empty() || positional[2].empty())
      return usage_error("command line", "FILE and OUTPUT must not be empty");
    if (positional[1] == positional[2])
      return usage_error(positional[2], "OUTPUT is the FILE itself; write the bundle elsewhere");
    parsed.what = command::extract;
    parsed.show_path = positional[1];
    parsed.extract_output = positional[2];
    parsed.extract_force = force;
    return parsed;
  }
  if (verb == "targets") {
    if (binding_options || signing_options || checking_options || force)
      return usage_error(verb, "takes no options but --json and --help");
    // The command word is positional[0], so any other count means positional[1] exists and is the
    // first surplus argument.
    if (positional.size() != 1)
      return usage_error(positional[1], "unexpected argument; 'targets' takes none");
    parsed.what = command::targets;
    parsed.show_json = json;
    return parsed;
  }
  // From here on the line is a bind, so options of the other commands are errors.
  if (json) return usage_error("--json", "belongs to 'tarvin-bind show', 'verify' and 'targets'");
  if (signing_options) return usage_error(key ? "--key" : "--signature", "belongs to 'tarvin-bind sign'");
  if (checking_options)
    return usage_error(allowed_signers ? "--allowed-signers" : "--identity",
                       "belongs to 'tarvin-bind verify'");

  // With --target the template is found, not named: OUTPUT is then the only argument.
  const std::size_t wanted = target ? 1 : 2;
  // Comes before the general count so that a TEMPLATE given beside --target is explained as a
  // conflict and not as an unexpected argument.
  if (target && positional.size() == 2)
    return usage_error("--target", "cannot be combined with a TEMPLATE argument; give one or the other");
  // positional[wanted] is evaluated only when there are too many arguments, so the index is valid:
  // with three arguments and no --target it names the third.
  if (positional.size() != wanted)
    return usage_error(positional.size() < wanted ? "command line" : positional[wanted],
                       positional.size() < wanted
                           ? (target ? "needs an OUTPUT; see 'tarvin-bind --help'"
                                     : "needs a TEMPLATE and an OUTPUT; see 'tarvin-bind --help'")
                           : "unexpected argument; TEMPLATE and OUTPUT are already given");
  // The message is built before target is moved into the result, since it quotes the name.
  // error_reason stays set beside the flag, so a caller that looks only at the reason still sees a
  // failure.
  if (target && !is_target_name(*target)) {
    parsed_arguments unknown =
        usage_error("--target", quoted(*target) + " is not a target name: letters a-z, digits and '-'");
    unknown.unknown_target = true;
    unknown.bind.target = std::move(target);
    return unknown;
  }
  if (app && app_file) return usage_error("--app", "cannot be combined with --app-file");
  if (!app && !app_file) return usage_error("command line", "needs --app NAME or --app-file PATH");
  if (bundle && offset_text) return usage_error("--bundle", "cannot be combined with --bundle-offset");
  // Only a name given directly can be checked here; the one from --app-file is not known until
  // that file is read.
  if (app) {
    if (const name_error e = check_name(*app); e != name_error::none)
      return usage_error("--app", describe(e));
  }
  if (runtime_dir) {
    if (std::string why = check_runtime_dir(*runtime_dir); !why.empty())
      return usage_error("--runtime-dir", why);
  }
  // The list and --runtime-dir must agree in both directions: 'app,runtime-dir' without a
  // directory is refused, and so is a directory with the list 'app'. Without --search a directory
  // alone is accepted.
  if (search) {
    std::string why;
    parsed.bind.search = parse_search_list(*search, why);
    if (!parsed.bind.search) return usage_error("--search", why);
    const bool searches_runtime_dir = (*parsed.bind.search & search_runtime_dir) != 0;
    if (searches_runtime_dir && !runtime_dir)
      return usage_error("--search", "'runtime-dir' needs a runtime directory: give --runtime-dir DIR");
    if (!searches_runtime_dir && runtime_dir)
      return usage_error("--runtime-dir",
                         "would never be searched: the --search list leaves out runtime-dir");
  }
  if (bundle && bundle->empty()) return usage_error("--bundle", "needs a file name");
  if (app_file && app_file->empty()) return usage_error("--app-file", "needs a file name");

  parsed.what = command::bind;
  parsed.bind.template_path = target ? "" : positional[0];
  parsed.bind.output_path = positional[wanted - 1];
  if ((!target && parsed.bind.template_path.empty()) || parsed.bind.output_path.empty())
    return usage_error("command line", "TEMPLATE and OUTPUT must not be empty");
  // Compares spelling only, as no file is looked at here. With --target the template path is empty
  // and the output is not, so this cannot match.
  if (parsed.bind.template_path == parsed.bind.output_path)
    return usage_error(parsed.bind.output_path,
                       "OUTPUT is the TEMPLATE itself; write the bound copy elsewhere");
  // Only the number itself is judged here; how it relates to the template's size cannot be known
  // before the file is read.
  if (offset_text) {
    parsed.bind.bundle_offset = parse_bundle_offset(*offset_text);
    if (!parsed.bind.bundle_offset)
      return usage_error("--bundle-offset", "'" + printable(*offset_text) +
                                                "' is not a bundle offset: a decimal number from 1 to "
                                                "18446744073709551615 (0 would mean no bundle)");
  }
  // The moves come last because the checks above still read these locals; target, for one, decides
  // which positional is OUTPUT.
  parsed.bind.target = std::move(target);
  parsed.bind.force = force;
  parsed.bind.app_name = std::move(app);
  parsed.bind.app_file = std::move(app_file);
  parsed.bind.bundle_path = std::move(bundle);
  parsed.bind.runtime_dir = std::move(runtime_dir);
  parsed.bind.sign_key = std::move(sign_key);
  return parsed;
}

}  // namespace tarvin::bind
