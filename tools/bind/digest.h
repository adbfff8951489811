// SHA-256, for the digests a copy records of its image and its bundle, taken from OpenSSL's
// libcrypto, which uses the processor's SHA instructions where it has them. Fed in pieces of any
// size, so that a bundle of gigabytes streams through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarvin::bind {

using sha256_digest = std::array<unsigned char, 32>;

class sha256 {
 public:
  sha256();
  void update(const unsigned char* data, std::size_t size);
  void update(std::string_view text) {
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // Feeds size zero bytes.
  void update_zeros(std::uint64_t size);
  // The digest of everything fed so far. The object is spent afterwards.
  sha256_digest finish();

 private:
  struct context_deleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, context_deleter> context_;
};

// The digest of data in one call: "abc" =>
// ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.
sha256_digest sha256_of(const unsigned char* data, std::size_t size);

// Lower-case hexadecimal of a digest.
std::string hex_digest(const sha256_digest& digest);

}  // namespace tarvin::bind
