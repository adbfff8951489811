/*
 * Checks the reading, writing and verifying of SSH signatures against samples made by ssh-keygen
 * with an Ed25519, an ECDSA and an RSA key. Armored text is turned into a binary blob,
 * parse_signature splits the blob into fields, and check_signature verifies those fields over a
 * message. Altered signatures are made either by changing parsed fields directly or by building a
 * new blob with blob_from and parsing it again. The parsing functions report failure as a text
 * that is empty on success, while a check tells a signature that does not match, where unusable
 * stays empty, from one that cannot be checked, where unusable gives the reason.
 */
#include "tools/bind/ssh_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvin::bind {
namespace {

// Signatures made by ssh-keygen -Y sign -n tarvin over "hello\n", with the public keys' base64
// fields and fingerprints as ssh-keygen -l prints them.
struct made_by_ssh_keygen {
  const char* key_type;
  // Differs from key_type for RSA: the key is of type ssh-rsa, while the signature names
  // rsa-sha2-512.
  const char* algorithm;
  const char* armored;
  const char* public_key;
  const char* fingerprint;
};

// Later tests pick samples by position: 0 is Ed25519, 1 is ECDSA and 2 is RSA, so a new sample
// belongs at the end.
const made_by_ssh_keygen signatures[] = {
    {"ssh-ed25519", "ssh-ed25519",
     R"(-----BEGIN SSH SIGNATURE-----
U1NIU0lHAAAAAQAAADMAAAALc3NoLWVkMjU1MTkAAAAgtuVv/e7ZImwV7AC7Lavm6/u12f
TtXcuAZCegN6DkiRMAAAAGdGFydmluAAAAAAAAAAZzaGE1MTIAAABTAAAAC3NzaC1lZDI1
NTE5AAAAQEI7igVSO9ZroU5NumwDVwEyJjnjljtuor7F54UDrMSh/yiWd0KBd+/Jp1KTU+
myHx364dL/nvYAy85sgDZodAM=
-----END SSH SIGNATURE-----
)",
     "AAAAC3NzaC1lZDI1NTE5AAAAILblb/3u2SJsFewAuy2r5uv7tdn07V3LgGQnoDeg5IkT",
     "SHA256:75u2FM0Rh02hbSl4Qt8KEdW301NM8b3yhG0Pn3uLFs0"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256",
     R"(-----BEGIN SSH SIGNATURE-----
U1NIU0lHAAAAAQAAAGgAAAATZWNkc2Etc2hhMi1uaXN0cDI1NgAAAAhuaXN0cDI1NgAAAE
EETEhw0fO6uCoA5Z2gUKqJ7vtTNaocFcvA/rTuSGSjTySBWYjVlH5NnEeTafBtEF8yCA2P
iKMMYDWLHHXmiN9ouwAAAAZ0YXJ2aW4AAAAAAAAABnNoYTUxMgAAAGUAAAATZWNkc2Etc2
hhMi1uaXN0cDI1NgAAAEoAAAAhAOsVm+5w8zz/GBbbMdwIkWNFXFUhi6cslvIWBoS+3TSf
AAAAIQD3QiglBMfk/ejNI11rLsDNYoCJJheDk+15zG7yhimz1A==
-----END SSH SIGNATURE-----
)",
     "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBExIcNHzurgqAOWdoFCqie77UzWqHBXLwP607khko08kgVmI1ZR"
     "+TZxHk2nwbRBfMggNj4ijDGA1ixx15ojfaLs=",
     "SHA256:1gOSlSrXnlZnjyhAwGmrfmJW3Dliqo7ZDS8WNJ6uTG4"},
    {"ssh-rsa", "rsa-sha2-512",
     R"(-----BEGIN SSH SIGNATURE-----
U1NIU0lHAAAAAQAAARcAAAAHc3NoLXJzYQAAAAMBAAEAAAEBAK+FLyvjavb5yap6jy2w+q
RnAlSB+K+nKlRXUk7debVAPgM8T6RiZrCfiSIC6qgqAHnjgVq56vBNe9aS+zE7JVbqTCpA
naav/ArvZWM7b3SydLV470S8kK26EAloIXOvcHNBng2QQ6qKdbvpyAPVEcWFYE1azEeUdw
MQi6OS5g07GvMRI9KoiNOlEL5Y1rjgPgY39b2SKZueZv/FnJ/LUT89oLxhH50z7zjFLs+I
EZDWLGgS8+yom2j6ESfhxELrt+O5DFETWHg85stdDPuCBDC4CZMThBkkj40eqQZSOmNGCH
WHZtLp3FrCgQed4YwM/0gnbtnpYA7xCLXdE/S2L+cAAAAGdGFydmluAAAAAAAAAAZzaGE1
MTIAAAEUAAAADHJzYS1zaGEyLTUxMgAAAQCtP6sKeYNbxwzQAQtHBoYkRz+tNQLpzEe4w5
zEC3cxiH0GpRj9ETfMJGngETp5Or+/Xw6vf70TIXhlfTf7zTG/K3Mp6JFLvPEQxBgam7sl
ZcfejXtfYSden6QFBiCGUYzQ1kPC4qcqIgCOcuNIC5kaE3XXE/1R/7DEjklnM6PjEncGqo
tD2Cl5bKxSQ3WTD5WhOqnvMR5nyl+pSJSpFLhcLKuLYD5hcn8qT11+oXiJ2jDrWft5AHpr
mkv9PLSK873l4Ja0zpu/toh2EhDmQ/nCAJOo2uFg7TEvaPcqt4L888UqhkUSG2W/SnPMSU
siy1RUiTadDghMlXBM4kaPng9o
-----END SSH SIGNATURE-----
)",
     "AAAAB3NzaC1yc2EAAAADAQABAAABAQCvhS8r42r2+cmqeo8tsPqkZwJUgfivpypUV1JO3Xm1QD4DPE+"
     "kYmawn4kiAuqoKgB544FauerwTXvWkvsxOyVW6kwqQJ2mr/"
     "wK72VjO290snS1eO9EvJCtuhAJaCFzr3BzQZ4NkEOqinW76cgD1RHFhWBNWsxHlHcDEIujkuYNOxrzESPSqIjTpRC+WNa44D4GN/"
     "W9kimbnmb/xZyfy1E/"
     "PaC8YR+dM+84xS7PiBGQ1ixoEvPsqJto+hEn4cRC67fjuQxRE1h4PObLXQz7ggQwuAmTE4QZJI+"
     "NHqkGUjpjRgh1h2bS6dxawoEHneGMDP9IJ27Z6WAO8Qi13RP0ti/n",
     "SHA256:8be2bM74TM1O9HOAykeA0/Dr5WeZewe9zeh6yQbWdDg"},
};

// The final newline is part of the signed bytes; without it no sample would verify.
constexpr char message[] = "hello\n";

std::string blob_of(const char* armored) {
  std::string blob;
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. After
  // a failure the test goes on with whatever blob holds.
  EXPECT_EQ(unarmor_signature(armored, blob), "");
  return blob;
}

// Writes the highest byte first, as the SSH wire format wants: 0x01020304 becomes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// An SSH string is its length in four bytes and then the bytes without a terminator, so "tarvin"
// becomes 00 00 00 06 and six characters.
void put_string(std::string& out, std::string_view value) {
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out += value;
}

// A signature blob from its fields, to change one of them.
std::string blob_from(const ssh_signature& s) {
  // The magic is written bare, without a length in front, and the version follows as a plain
  // number. The key_type field is not used here, so a change of key type has to be made in
  // key_blob.
  std::string blob = "SSHSIG";
  put_u32(blob, 1);
  put_string(blob, s.key_blob);
  put_string(blob, s.name_space);
  // The reserved field, which is empty but still takes its four length bytes.
  put_string(blob, "");
  put_string(blob, s.hash);
  // Algorithm and signature bytes are two strings wrapped together in a third, so they are
  // gathered first to learn the outer length.
  std::string inner;
  put_string(inner, s.algorithm);
  put_string(inner, s.signature);
  put_string(blob, inner);
  return blob;
}

TEST(SshSignature, ReadsAndChecksWhatSshKeygenSigned) {
  for (const made_by_ssh_keygen& made : signatures) {
    SCOPED_TRACE(made.key_type);
    ssh_signature s;
    // ASSERT ends the test here, since everything below reads the parsed fields.
    ASSERT_EQ(parse_signature(blob_of(made.armored), s), "");
    EXPECT_EQ(s.key_type, made.key_type);
    EXPECT_EQ(s.algorithm, made.algorithm);
    EXPECT_EQ(s.name_space, "tarvin");
    EXPECT_EQ(s.hash, "sha512");
    std::string key;
    ASSERT_TRUE(decode_base64(made.public_key, key));
    // The public key kept with the sample must equal the key carried inside the signature, byte
    // for byte.
    EXPECT_EQ(s.key_blob, key);
    EXPECT_EQ(key_fingerprint(s.key_blob), made.fingerprint);
    // Armored again, it is byte for byte what ssh-keygen wrote.
    EXPECT_EQ(armor_signature(s.blob), made.armored);

    const signature_check good = check_signature(s, message);
    EXPECT_TRUE(good.verified) << good.unusable;
    // One letter differs. The signature can be checked and simply does not match, so unusable has
    // to stay empty.
    const signature_check other_message = check_signature(s, "hellO\n");
    EXPECT_FALSE(other_message.verified);
    EXPECT_EQ(other_message.unusable, "");
    // The namespace is part of what is signed.
    ssh_signature moved = s;
    // Only the parsed field changes and the blob keeps the old namespace, so this passes only if
    // the check uses the field.
    moved.name_space = "file";
    EXPECT_FALSE(check_signature(moved, message).verified);
    ssh_signature flipped = s;
    // A single bit in the last byte is enough to spoil the signature, while its length stays
    // right.
    flipped.signature.back() = static_cast<char>(flipped.signature.back() ^ 1);
    EXPECT_FALSE(check_signature(flipped, message).verified);
  }
}

TEST(SshSignature, AKeyOfAnotherSignerDoesNotVerify) {
  ssh_signature ed25519, ecdsa;
  ASSERT_EQ(parse_signature(blob_of(signatures[0].armored), ed25519), "");
  ASSERT_EQ(parse_signature(blob_of(signatures[1].armored), ecdsa), "");
  // The Ed25519 signature with another Ed25519 key: a valid key, not the signer's.
  ssh_signature swapped = ed25519;
  std::string other_key;
  // A key blob in wire form: the type name, then the 32 bytes of an Ed25519 public key.
  put_string(other_key, "ssh-ed25519");
  put_string(other_key, std::string(32, '\x42'));
  swapped.key_blob = other_key;
  // The new blob is complete before parsing starts, so reading it back into swapped is sound, and
  // afterwards the fields and the stored blob agree again.
  ASSERT_EQ(parse_signature(blob_from(swapped), swapped), "");
  const signature_check checked = check_signature(swapped, message);
  EXPECT_FALSE(checked.verified);
  EXPECT_EQ(checked.unusable, "");
}

TEST(SshSignature, KeysAndAlgorithmsItCannotCheckAreNamed) {
  ssh_signature rsa, ecdsa;
  ASSERT_EQ(parse_signature(blob_of(signatures[2].armored), rsa), "");
  ASSERT_EQ(parse_signature(blob_of(signatures[1].armored), ecdsa), "");
  struct case_t {
    const char* name;
    ssh_signature signature;
    const char* unusable;
  };
  std::vector<case_t> cases;
  ssh_signature sha1 = rsa;
  // The cases change parsed fields without going through the parser, so it is check_signature
  // itself that must refuse them.
  sha1.algorithm = "ssh-rsa";
  cases.push_back({"RSA with SHA-1", sha1, "SHA-1"});
  ssh_signature dsa = rsa;
  // The key blob is still the RSA one; the refusal has to come from the type name alone.
  dsa.key_type = "ssh-dss";
  cases.push_back({"DSA", dsa, "ssh-dss is not one tarvin-bind checks"});
  ssh_signature off_curve = ecdsa;
  std::string point_key;
  put_string(point_key, "ecdsa-sha2-nistp256");
  put_string(point_key, "nistp256");
  // 04 marks an uncompressed point, followed by 32 bytes each for X and Y. The length is right, so
  // only the curve equation can rule the point out.
  put_string(point_key, "\x04" + std::string(64, '\x01'));
  off_curve.key_blob = point_key;
  cases.push_back({"ECDSA point off its curve", off_curve, "not a point of its curve"});
  ssh_signature mixed = ecdsa;
  mixed.algorithm = "ecdsa-sha2-nistp384";
  cases.push_back(
      {"ECDSA key with another curve's signature", mixed, "signature of type ecdsa-sha2-nistp384"});
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const signature_check checked = check_signature(c.signature, message);
    EXPECT_FALSE(checked.verified);
    // Being unverified is not enough here: the reason must name what cannot be checked, unlike a
    // plain mismatch.
    EXPECT_NE(checked.unusable.find(c.unusable), std::string::npos) << checked.unusable;
  }
}

TEST(SshSignature, MalformedBlobsAreRefusedForTheirReason) {
  const std::string good = blob_of(signatures[0].armored);
  ssh_signature s;
  ASSERT_EQ(parse_signature(good, s), "");
  ssh_signature sha384 = s;
  sha384.hash = "sha384";
  std::string version_two = good;
  // The magic takes bytes 0 to 5 and the version bytes 6 to 9, highest first, so byte 9 holds the
  // 1 that becomes 2.
  version_two[9] = 2;
  // The cases go through the blob from front to back. Cutting one byte off the end leaves the last
  // length promising more than is there, and one byte too many is refused as well.
  const struct {
    const char* name;
    std::string blob;
    const char* why;
  } cases[] = {
      {"empty", "", "does not begin with SSHSIG"},
      {"another magic", "SSHSIH" + good.substr(6), "does not begin with SSHSIG"},
      {"only the magic", "SSHSIG", "ends inside its header"},
      {"version 2", version_two, "version 2"},
      {"cut in its last field", good.substr(0, good.size() - 1), "ends inside one of its fields"},
      {"a byte after it", good + "x", "bytes after its last field"},
      {"another hash", blob_from(sha384), "neither sha512 nor sha256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ssh_signature out;
    const std::string why = parse_signature(c.blob, out);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(SshSignature, ArmorIsReadLeniently) {
  const std::string blob = blob_of(signatures[1].armored);
  std::string text = signatures[1].armored;
  // Lines of another length, carriage returns and blank lines around it change nothing.
  std::string base64 = encode_base64(blob);
  // The break after 10 characters is not at a multiple of four, so a reader that decoded line by
  // line would fail; the lines have to be joined first.
  const std::string relined = "\n-----BEGIN SSH SIGNATURE-----\r\n" + base64.substr(0, 10) + "\r\n" +
                              base64.substr(10) + "\n-----END SSH SIGNATURE-----\r\n\n";
  std::string read;
  EXPECT_EQ(unarmor_signature(relined, read), "");
  EXPECT_EQ(read, blob);
  // In the last case one character is dropped and a '*' added, which keeps the length a multiple
  // of four, so the character itself must cause the refusal.
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } refused[] = {
      {"empty", "", "empty"},
      {"no BEGIN line", base64 + "\n", "does not begin"},
      {"no END line", "-----BEGIN SSH SIGNATURE-----\n" + base64 + "\n", "no line -----END"},
      {"text after it", text + "more\n", "after its END line"},
      {"a stray character",
       "-----BEGIN SSH SIGNATURE-----\n" + base64.substr(1) + "*\n-----END SSH SIGNATURE-----\n", "base64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string out;
    const std::string why = unarmor_signature(c.text, out);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// The samples leave one, two or no bytes over after groups of three, giving two, one or no '='
// signs. The last one adds a zero byte and the '/' character, with its length given so that the
// zero does not end it.
TEST(SshSignature, Base64) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    std::string back;
    EXPECT_TRUE(decode_base64(c.text, back));
    EXPECT_EQ(back, c.bytes);
  }
  // Decoding is strict: padding must be complete and may stand only at the end, and a newline or
  // NUL among the characters is refused, although armored text may be broken into lines.
  const std::string refused[] = {
      "YQ", "YQ=", "Y===", "=YQ=", "YQ==YQ==", "YW=j", "YW\nj", std::string("YWJ\0", 4)};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    std::string out;
    EXPECT_FALSE(decode_base64(bad, out));
  }
}

}  // namespace
}  // namespace tarvin::bind
