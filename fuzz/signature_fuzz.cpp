// What tarvin-bind reads from a copy's signature trailer and from an allowed_signers file, on
// arbitrary bytes. The first byte chooses the reader; the rest is its input.
//
// A signature blob that parses must armor and unarmor back to itself, and a check of it never
// crashes whatever key or signature it names (libcrypto loads the key from its fields); base64
// decodes back what it encoded; an allowed_signers text yields, for each line it keeps, a key that
// decodes as its own type, and the verdict for any of its keys is reproducible.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tools/bind/allowed_signers.h"
#include "tools/bind/ssh_signature.h"

namespace {

using tarvin::fuzz::escaped;
using namespace tarvin::bind;

void signature_blob(std::string_view bytes) {
  ssh_signature s;
  if (!parse_signature(bytes, s).empty()) return;
  std::string again;
  FUZZ_CHECK(unarmor_signature(armor_signature(s.blob), again).empty() && again == s.blob, escaped(bytes));
  const signature_check checked = check_signature(s, "message");
  FUZZ_CHECK(!(checked.verified && !checked.unusable.empty()), escaped(bytes));
  FUZZ_CHECK(key_fingerprint(s.key_blob).starts_with("SHA256:"), escaped(bytes));
}

void armored(std::string_view text) {
  std::string blob;
  if (!unarmor_signature(text, blob).empty()) return;
  std::string again;
  FUZZ_CHECK(unarmor_signature(armor_signature(blob), again).empty() && again == blob, escaped(text));
  FUZZ_CHECK(decode_base64(encode_base64(blob), again) && again == blob, escaped(text));
}

void signers(std::string_view text) {
  const allowed_signers file = parse_allowed_signers(text);
  for (const allowed_signer& signer : file.signers) {
    FUZZ_CHECK(!signer.principals.empty() && signer.key_blob.size() >= 4 + signer.key_type.size(),
               escaped(text));
    FUZZ_CHECK(signer.key_blob.compare(4, signer.key_type.size(), signer.key_type) == 0, escaped(text));
    const std::optional<std::string> identity = signer.principals;
    const signer_verdict first =
        check_signer(file, "f", signer.key_type, signer.key_blob, "tarvin", identity, 1893456000);
    const signer_verdict second =
        check_signer(file, "f", signer.key_type, signer.key_blob, "tarvin", identity, 1893456000);
    FUZZ_CHECK(first.accepted == second.accepted && first.why == second.why, escaped(text));
    FUZZ_CHECK(first.accepted || !first.why.empty(), escaped(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      signature_blob(rest);
      break;
    case 1:
      armored(rest);
      break;
    default:
      signers(rest);
      break;
  }
  return 0;
}
