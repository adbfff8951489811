/*
 * Converts SSH signatures between armored text and their binary form, splits the binary into
 * fields and verifies it with libcrypto. unarmor_signature yields the blob, parse_signature takes
 * it apart, and check_signature rebuilds the bytes that were signed and verifies them with the key
 * and signature that load_key has converted. Parsing looks at structure and the hash name only;
 * whether key, curve and algorithm fit together is decided in load_key. A verified result says
 * that the embedded key signed the message, not that this key is allowed to.
 */
#include "tools/bind/ssh_signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <optional>

namespace tarvin::bind {

namespace {

// These six bytes open both the signature blob and the data that is signed, each time without a
// length in front.
constexpr std::string_view magic = "SSHSIG";
constexpr std::string_view armor_begin = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view armor_end = "-----END SSH SIGNATURE-----";
// A digit's index is its value. The array also holds a terminating NUL, so lookups are limited to
// the first 64 characters.
constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// OpenSSH refuses RSA keys below this, and a bignum above the other.
constexpr int min_rsa_bits = 1024;
// 2048 bytes, the size of a 16384-bit number.
constexpr std::size_t max_bignum_bytes = 16384 / 8;

// The SSH wire format: big-endian uint32, and strings that are a uint32 length and the bytes.
class wire_reader {
 public:
  explicit wire_reader(std::string_view data) : data_(data) {}

  std::optional<std::uint32_t> u32() {
    if (data_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise extend its sign over the higher bits. The bytes 00 00 01 02 give 258.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(data_[i]);
    data_.remove_prefix(4);
    return value;
  }

  // The length is compared with what is left before any byte is taken, so an oversized one gives
  // nullopt. The result is a view into the reader's data and lives no longer than that. After a
  // failure the four length bytes may already be consumed, so the reader's position means nothing
  // any more.
  std::optional<std::string_view> string() {
    const std::optional<std::uint32_t> size = u32();
    if (!size || *size > data_.size()) return std::nullopt;
    const std::string_view value = data_.substr(0, *size);
    data_.remove_prefix(*size);
    return value;
  }

  // Takes a fixed number of bytes that have no length in front, as the magic has none.
  std::optional<std::string_view> bytes(std::size_t size) {
    if (size > data_.size()) return std::nullopt;
    const std::string_view value = data_.substr(0, size);
    data_.remove_prefix(size);
    return value;
  }

  // Callers test this after the last field, so that surplus bytes are refused instead of ignored.
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

// The inverse of wire_reader::string: "sha512" becomes 00 00 00 06 and then its six characters.
// The value must be shorter than 4 GiB for its length to fit.
void put_string(std::string& out, std::string_view value) {
  const auto size = static_cast<std::uint32_t>(value.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += value;
}

// Each libcrypto type has its own free function. With these deleters every early return in
// load_key and check_signature releases what was made so far.
struct pkey_deleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct md_context_deleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct pkey_context_deleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct bignum_deleter {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct param_builder_deleter {
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
};
struct params_deleter {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct ecdsa_deleter {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using unique_pkey = std::unique_ptr<EVP_PKEY, pkey_deleter>;
using unique_bignum = std::unique_ptr<BIGNUM, bignum_deleter>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// An mpint that must not be negative: its top bit clear, a leading zero byte allowed.
unique_bignum positive_bignum(std::string_view mpint) {
  // The top bit of the first byte is the sign of an mpint. A positive number that would have it
  // set is written with a zero byte in front, so 0x80 arrives as 00 80.
  if (!mpint.empty() && (static_cast<unsigned char>(mpint[0]) & 0x80) != 0) return nullptr;
  // The extra byte leaves room for that leading zero in front of a number of the greatest size.
  if (mpint.size() > max_bignum_bytes + 1) return nullptr;
  return unique_bignum(BN_bin2bn(bytes_of(mpint), static_cast<int>(mpint.size()), nullptr));
}

// Builds a public key of the given kind from the collected parameters, or returns null when
// libcrypto refuses them. The builder stays the caller's, and whatever was pushed into it by
// reference must still exist during this call.
unique_pkey key_from(const char* kind, OSSL_PARAM_BLD* builder) {
  std::unique_ptr<OSSL_PARAM, params_deleter> params(OSSL_PARAM_BLD_to_param(builder));
  std::unique_ptr<EVP_PKEY_CTX, pkey_context_deleter> context(
      EVP_PKEY_CTX_new_from_name(nullptr, kind, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return unique_pkey(key);
}

// Ties together what has to agree for one curve: the SSH key type, the curve name repeated inside
// the key blob, the group's name in OpenSSL and the digest.
struct ecdsa_curve {
  std::string_view key_type;
  std::string_view curve;  // the identifier inside the key blob
  const char* group;       // OpenSSL's name of the group
  const EVP_MD* (*digest)();
};

const ecdsa_curve ecdsa_curves[] = {
    {"ecdsa-sha2-nistp256", "nistp256", "P-256", EVP_sha256},
    {"ecdsa-sha2-nistp384", "nistp384", "P-384", EVP_sha384},
    {"ecdsa-sha2-nistp521", "nistp521", "P-521", EVP_sha512},
};

// A public key ready to verify with, and the digest its signatures are made with (none for
// Ed25519, which hashes by itself), from the key blob. Returns "" or why not.
std::string load_key(const ssh_signature& s, unique_pkey& key, const EVP_MD*& digest,
                     std::string& signature) {
  wire_reader blob(s.key_blob);
  blob.string();  // the type, read already
  if (s.key_type == "ssh-ed25519") {
    const auto raw = blob.string();
    // The key is exactly 32 raw bytes with nothing after it.
    if (!raw || raw->size() != 32 || !blob.empty()) return "its Ed25519 public key is malformed";
    // The signature names its own algorithm, separately from the key's type, so the two have to be
    // compared.
    if (s.algorithm != "ssh-ed25519") return "its Ed25519 key carries a signature of type " + s.algorithm;
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*raw), raw->size()));
    digest = nullptr;
    signature = s.signature;
    if (signature.size() != 64) return "its Ed25519 signature is not 64 bytes long";
    return key ? "" : "libcrypto cannot load its Ed25519 key";
  }
  for (const ecdsa_curve& curve : ecdsa_curves) {
    if (s.key_type != curve.key_type) continue;
    const auto name = blob.string();
    const auto point = blob.string();
    // The curve is named twice, in the key type and again in the blob. An ecdsa-sha2-nistp256 key
    // that says nistp384 inside is refused.
    if (!name || *name != curve.curve || !point || !blob.empty()) return "its ECDSA public key is malformed";
    if (s.algorithm != s.key_type) return "its ECDSA key carries a signature of type " + s.algorithm;
    std::unique_ptr<OSSL_PARAM_BLD, param_builder_deleter> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(),
                                         point->size()) != 1)
      return "libcrypto cannot load its ECDSA key";
    // The point arrives as plain bytes; a null key here is reported as a point that does not lie
    // on the curve.
    key = key_from("EC", builder.get());
    if (!key) return "its ECDSA public key is not a point of its curve";
    digest = curve.digest();
    // r and s as two mpints, which libcrypto takes in DER.
    wire_reader numbers(s.signature);
    const auto r = numbers.string();
    const auto s_value = numbers.string();
    if (!r || !s_value || !numbers.empty()) return "its ECDSA signature is malformed";
    unique_bignum r_number = positive_bignum(*r), s_number = positive_bignum(*s_value);
    std::unique_ptr<ECDSA_SIG, ecdsa_deleter> pair(ECDSA_SIG_new());
    if (!r_number || !s_number || !pair || ECDSA_SIG_set0(pair.get(), r_number.get(), s_number.get()) != 1)
      return "its ECDSA signature is malformed";
    // After a successful ECDSA_SIG_set0 the pair owns both numbers, so they are released here to
    // avoid freeing them twice. When it fails, the unique pointers still own and free them.
    r_number.release();
    s_number.release();
    unsigned char* der = nullptr;
    // With a null der, libcrypto allocates the buffer itself. It is copied into signature and then
    // has to be given back with OPENSSL_free.
    const int size = i2d_ECDSA_SIG(pair.get(), &der);
    if (size <= 0) return "its ECDSA signature is malformed";
    signature.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return "";
  }
  if (s.key_type == "ssh-rsa") {
    // The blob holds the exponent before the modulus.
    const auto e = blob.string();
    const auto n = blob.string();
    if (!e || !n || !blob.empty()) return "its RSA public key is malformed";
    // "ssh-rsa" is both the type of every RSA key and the name of the old SHA-1 signature
    // algorithm. It is accepted as the first and refused as the second.
    if (s.algorithm == "ssh-rsa") return "its RSA signature is made with SHA-1, which is not accepted";
    if (s.algorithm == "rsa-sha2-512")
      digest = EVP_sha512();
    else if (s.algorithm == "rsa-sha2-256")
      digest = EVP_sha256();
    else
      return "its RSA key carries a signature of type " + s.algorithm;
    // The builder only refers to these numbers until key_from turns them into parameters, so they
    // must live past that call.
    unique_bignum e_number = positive_bignum(*e), n_number = positive_bignum(*n);
    if (!e_number || !n_number) return "its RSA public key is malformed";
    // Counts significant bits, so leading zero bytes in the blob cannot make a short key look
    // longer.
    if (BN_num_bits(n_number.get()) < min_rsa_bits)
      return "its RSA key has " + std::to_string(BN_num_bits(n_number.get())) + " bits, fewer than " +
             std::to_string(min_rsa_bits);
    std::unique_ptr<OSSL_PARAM_BLD, param_builder_deleter> builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n_number.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e_number.get()) != 1)
      return "libcrypto cannot load its RSA key";
    key = key_from("RSA", builder.get());
    if (!key) return "libcrypto cannot load its RSA key";
    // A signature may come without the leading zero bytes of the modulus' length.
    const auto modulus_bytes = static_cast<std::size_t>(BN_num_bytes(n_number.get()));
    if (s.signature.size() > modulus_bytes) return "its RSA signature is longer than the key's modulus";
    // Pads on the left to the modulus' length: for a 2048-bit key that is 256 bytes, so a
    // signature of 255 bytes gets one zero byte in front.
    signature.assign(modulus_bytes - s.signature.size(), '\0');
    signature += s.signature;
    return "";
  }
  return "its key type " + s.key_type + " is not one tarvin-bind checks (ssh-ed25519, ecdsa-sha2-nistp256, " +
         "ecdsa-sha2-nistp384, ecdsa-sha2-nistp521, ssh-rsa)";
}

}  // namespace

// Splits a binary signature into out, which is written only after every check has passed, so a
// failure leaves it as it was. Of the public key only the type is read here; load_key reads the
// rest.
std::string parse_signature(std::string_view blob, ssh_signature& out) {
  wire_reader in(blob);
  // A blob that is too short gives nullopt, which also compares unequal to magic, so both cases
  // share one message.
  if (in.bytes(magic.size()) != magic) return "it does not begin with SSHSIG";
  const std::optional<std::uint32_t> version = in.u32();
  if (!version) return "it ends inside its header";
  if (*version != 1) return "it is of version " + std::to_string(*version) + ", not 1";
  const auto key = in.string();
  const auto name_space = in.string();
  const auto reserved = in.string();
  const auto hash = in.string();
  const auto signature = in.string();
  // All five fields are read first and tested together. A failed read gives nullopt, so whatever
  // later reads make of the remaining bytes, the blob is refused.
  if (!key || !name_space || !reserved || !hash || !signature) return "it ends inside one of its fields";
  if (!in.empty()) return "it has bytes after its last field";
  wire_reader key_fields(*key);
  const auto key_type = key_fields.string();
  if (!key_type) return "its public key is malformed";
  wire_reader signature_fields(*signature);
  const auto algorithm = signature_fields.string();
  const auto bytes = signature_fields.string();
  if (!algorithm || !bytes || !signature_fields.empty()) return "its signature field is malformed";
  if (*hash != "sha512" && *hash != "sha256")
    return "its message hash is '" + std::string(*hash) + "', neither sha512 nor sha256";
  out.blob = blob;
  out.key_type = *key_type;
  out.key_blob = *key;
  out.name_space = *name_space;
  out.hash = *hash;
  out.algorithm = *algorithm;
  out.signature = *bytes;
  return "";
}

// Goes line by line through three stages: before the BEGIN line, between the two, and after the
// END line. Blank lines are skipped in each stage. The base64 lines are joined before decoding, so
// their width does not matter.
std::string unarmor_signature(std::string_view text, std::string& blob) {
  std::string base64;
  bool begun = false, ended = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Trailing blanks and carriage returns are dropped, so a text with Windows line ends is read
    // too.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    if (ended) return "it has text after its END line";
    if (!begun) {
      if (line != armor_begin) return "it does not begin with the line " + std::string(armor_begin);
      begun = true;
    } else if (line == armor_end) {
      ended = true;
    } else {
      base64 += line;
    }
  }
  // Any line with text on it would have set begun or returned already, so only an empty or blank
  // text gets here without it.
  if (!begun) return "it is empty";
  if (!ended) return "it has no line " + std::string(armor_end);
  if (!decode_base64(base64, blob)) return "its base64 is malformed";
  return "";
}

std::string armor_signature(std::string_view blob) {
  const std::string base64 = encode_base64(blob);
  std::string text(armor_begin);
  text += '\n';
  // Lines of 70 characters, with a shorter last one: 160 characters give 70, 70 and 20.
  for (std::size_t at = 0; at < base64.size(); at += 70) {
    text += base64.substr(at, 70);
    text += '\n';
  }
  text += armor_end;
  text += '\n';
  return text;
}

// A SHA-256 of 32 bytes makes 44 base64 characters, the last of them '='. Without it 43 are left,
// the form in which OpenSSH prints fingerprints. Should hashing fail, a placeholder is returned
// instead of an error.
std::string key_fingerprint(std::string_view key_blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(key_blob.data(), key_blob.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return "SHA256:?";
  std::string text = encode_base64(std::string_view(reinterpret_cast<const char*>(digest), size));
  while (text.ends_with('=')) text.pop_back();
  return "SHA256:" + text;
}

// An unknown type is returned as it is, so messages about unsupported keys still say what the key
// was.
std::string key_kind(std::string_view key_type) {
  if (key_type == "ssh-ed25519") return "ED25519";
  if (key_type.starts_with("ecdsa-sha2-")) return "ECDSA";
  if (key_type == "ssh-rsa") return "RSA";
  return std::string(key_type);
}

// unusable is set when no verdict could be reached, and verified stays false then. With unusable
// empty, verified is the verdict.
signature_check check_signature(const ssh_signature& s, std::string_view message) {
  signature_check result;
  unique_pkey key;
  const EVP_MD* digest = nullptr;
  std::string signature;
  if (result.unusable = load_key(s, key, digest, signature); !result.unusable.empty()) return result;

  // What is signed is not the message but SSHSIG, the namespace, the reserved field, the hash's
  // name and the message's hash.
  const EVP_MD* message_digest = s.hash == "sha512" ? EVP_sha512() : EVP_sha256();
  unsigned char hashed[EVP_MAX_MD_SIZE];
  unsigned int hashed_size = 0;
  std::unique_ptr<EVP_MD_CTX, md_context_deleter> context(EVP_MD_CTX_new());
  // digest is the one that goes with the key, and is null for Ed25519, as libcrypto expects. It is
  // separate from message_digest, which the signature's hash field chooses.
  if (EVP_Digest(message.data(), message.size(), hashed, &hashed_size, message_digest, nullptr) != 1 ||
      !context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
    result.unusable = "libcrypto cannot check it";
    return result;
  }
  // The magic goes in bare, the other fields with their lengths, in this fixed order. For the
  // namespace "tarvin" and sha512 that is 6 + 10 + 4 + 10 + 68 = 98 bytes, however long the
  // message is.
  std::string signed_data(magic);
  put_string(signed_data, s.name_space);
  put_string(signed_data, "");
  put_string(signed_data, s.hash);
  put_string(signed_data, std::string_view(reinterpret_cast<const char*>(hashed), hashed_size));
  // EVP_DigestVerify returns 1 only for a match, and 0 or a negative number otherwise. Comparing
  // with 1 keeps an error from counting as verified.
  result.verified = EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(),
                                     bytes_of(signed_data), signed_data.size()) == 1;
  return result;
}

std::string encode_base64(std::string_view bytes) {
  std::string text;
  // Every started group of three bytes takes four characters: 32 bytes make 11 groups and 44
  // characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    // Three bytes form one 24-bit group that is cut into four 6-bit digits. The single byte "M"
    // (0x4D) gives the digits 19 and 16, and two '=' for the missing bytes: "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    text += base64_digits[(group >> 18) & 63];
    text += base64_digits[(group >> 12) & 63];
    text += left > 1 ? base64_digits[(group >> 6) & 63] : '=';
    text += left > 2 ? base64_digits[group & 63] : '=';
  }
  return text;
}

// Strict: no blanks or line breaks, and a length divisible by four. Empty text is valid and gives
// no bytes. After a false result bytes may hold what was decoded up to the fault.
bool decode_base64(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding only at the end: at most two, and nothing but padding after it.
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const char* digit = c == '\0' ? nullptr : std::char_traits<char>::find(base64_digits, 64, c);
      // Once a '=' has been seen no digit may follow, so "TQ=A" is refused.
      if (digit == nullptr || padding != 0) return false;
      group = (group << 6) | static_cast<std::uint32_t>(digit - base64_digits);
    }
    // Each '=' stands for one byte that is not there: "TQ==" has a padding of 2 and gives only the
    // first byte, 0x4D.
    bytes += static_cast<char>((group >> 16) & 0xff);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) bytes += static_cast<char>(group & 0xff);
  }
  return true;
}

}  // namespace tarvin::bind
