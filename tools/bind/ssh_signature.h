// SSH signatures as ssh-keygen -Y sign writes them and -Y verify checks them, read and checked
// here with OpenSSL's libcrypto: the armored and the binary form, the signer's public key and its
// fingerprint, and whether a signature is one over a message. No I/O: everything works on bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvin::bind {

// The namespace of every signature over a copy's statement.
inline constexpr char signature_namespace[] = "tarvin";

struct ssh_signature {
  std::string blob;        // the whole binary signature, as the trailer holds it
  std::string key_type;    // of the public key: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string key_blob;    // the public key's wire form, as the base64 field of a .pub file holds it
  std::string name_space;  // "tarvin" for ours
  std::string hash;        // "sha512" or "sha256": the hash of the message that was signed
  std::string algorithm;   // of the signature: "ssh-ed25519", "rsa-sha2-512", ...
  std::string signature;   // the signature bytes themselves
};

// Reads a binary signature. Returns "" or why it is not one: "SSHSIG" and version 1, then the
// public key, namespace, reserved field, hash and signature, with nothing after them.
std::string parse_signature(std::string_view blob, ssh_signature& out);

// The binary form of an armored signature: BEGIN line, base64 in lines of any length, END line.
// Returns "" or why the text is not one.
std::string unarmor_signature(std::string_view text, std::string& blob);
// The armored form as ssh-keygen writes it: base64 in lines of 70 characters, every line ended by
// a newline.
std::string armor_signature(std::string_view blob);

// "SHA256:" and the unpadded base64 of the key blob's SHA-256, as ssh-keygen -l prints it.
std::string key_fingerprint(std::string_view key_blob);
// The key's kind as ssh-keygen names it: "ssh-ed25519" => "ED25519", "ecdsa-sha2-nistp256" =>
// "ECDSA", "ssh-rsa" => "RSA"; any other type as it is.
std::string key_kind(std::string_view key_type);

struct signature_check {
  bool verified = false;
  std::string unusable;  // why the key or signature cannot be checked at all; "" when they can
};

// Whether signature is one over message by the key it carries, through libcrypto. The keys are
// ssh-ed25519, ecdsa-sha2-nistp256/384/521 and ssh-rsa (with rsa-sha2-512 or rsa-sha2-256, never
// SHA-1, and at least 1024 bits); any other, or a malformed one, is unusable.
signature_check check_signature(const ssh_signature& signature, std::string_view message);

// base64 with padding: "ab" => "YWI=". decode_base64 takes only that alphabet and complete
// groups of four, and returns false on anything else.
std::string encode_base64(std::string_view bytes);
bool decode_base64(std::string_view text, std::string& bytes);

}  // namespace tarvin::bind
