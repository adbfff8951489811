// What tarvin-bind does to files: bind a copy of a template, show what a copy is, verify what it
// recorded of itself, extract its bundle, and sign it. (Listing the installed targets is in
// targets.h.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/bind/options.h"

namespace tarvin::bind {

// Exit statuses: usage errors are told apart from everything that went wrong with a file.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failure = 1;
inline constexpr int exit_usage = 2;
// show, verify, statement, sign and signature: the file is an unbound template, not a copy bound
// to an application.
inline constexpr int exit_unbound = 3;
// verify --allowed-signers: the signature is not one that the file accepts for the copy.
inline constexpr int exit_bad_signature = 4;
// verify --allowed-signers: the copy carries no signature.
inline constexpr int exit_not_signed = 5;

// A launcher template is a few megabytes at most; anything far larger is not one, and the
// template is held in memory whole.
inline constexpr std::size_t max_template_size = 256u * 1024 * 1024;

// The one line every failure gets: "tarvin-bind: SUBJECT: REASON".
void report_error(std::string_view subject, std::string_view reason);

int run_bind(const bind_request& request);
// Prints what a launcher file is, as key: value lines or, with json, as one JSON object.
int run_show(const std::string& path, bool json);
// Recomputes the digests a copy recorded of its image and its bundle and prints each part as
// intact, damaged or not recorded, and the signature when the copy has one or an allowed_signers
// file is given: exit_ok when nothing is damaged (and, checked, the signature is good),
// exit_failure when something is (with an error line naming the parts), exit_bad_signature and
// exit_not_signed for a signature that was checked, exit_unbound for a template.
int run_verify(const verify_request& request);
// Prints the statement of a copy (statement.h), computed from its bytes.
int run_statement(const std::string& path);
// Prints the signature attached to a copy, armored.
int run_signature(const std::string& path);
// Signs a copy's statement, with ssh-keygen or by taking a signature made elsewhere, and writes the
// copy again with that signature as its trailer, beside it and then renamed over it.
int run_sign(const sign_request& request);
// Writes a copy's bundle to output: from its offset, as long as its record says, else to the end
// of the file. An existing output is replaced only with force, and never when it is the copy.
int run_extract(const std::string& path, const std::string& output, bool force);

}  // namespace tarvin::bind
