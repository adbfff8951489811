#include "tools/bind/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tarvin::bind {

namespace {

// SHA-256 from the default provider fails only when memory runs out, or the context was misused;
// a digest that silently came out wrong would be recorded as the truth about a copy.
void check(int result) {
  if (result == 1) return;
  std::fputs("tarvin-bind: libcrypto: SHA-256 failed\n", stderr);
  std::abort();
}

}  // namespace

void sha256::context_deleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

sha256::sha256() : context_(EVP_MD_CTX_new()) {
  check(context_ ? 1 : 0);
  check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

void sha256::update(const unsigned char* data, std::size_t size) {
  if (size != 0) check(EVP_DigestUpdate(context_.get(), data, size));
}

void sha256::update_zeros(std::uint64_t size) {
  static const unsigned char zeros[4096] = {};
  while (size > 0) {
    const std::size_t n = size < sizeof zeros ? static_cast<std::size_t>(size) : sizeof zeros;
    update(zeros, n);
    size -= n;
  }
}

sha256_digest sha256::finish() {
  sha256_digest digest{};
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(context_.get(), digest.data(), &size));
  if (size != digest.size()) check(0);
  return digest;
}

sha256_digest sha256_of(const unsigned char* data, std::size_t size) {
  sha256 hash;
  hash.update(data, size);
  return hash.finish();
}

std::string hex_digest(const sha256_digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

}  // namespace tarvin::bind
