#include "tools/bind/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvin::bind {
namespace {

std::string digest_of(const std::string& message) {
  return hex_digest(sha256_of(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
}

// The standard test vectors, and messages whose padding ends just before, at and just after a
// block boundary (55 bytes is the most that fits one block with the length).
TEST(Sha256, KnownDigests) {
  struct vector_case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const vector_case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
       "rstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_of(c.message), c.digest);
  }
}

// A bundle streams through in pieces of whatever size a read returns: every way of cutting the
// message gives the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 300; ++i) message.push_back(static_cast<char>(i * 7 + 3));
  const std::string whole = digest_of(message);
  for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
    SCOPED_TRACE(piece);
    sha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece)
      hash.update(std::string_view(message).substr(at, piece));
    EXPECT_EQ(hex_digest(hash.finish()), whole);
  }
}

TEST(Sha256, ZerosAreFedAsZeroBytes) {
  for (std::uint64_t count : {0u, 1u, 64u, 4095u, 4096u, 4097u, 10000u}) {
    SCOPED_TRACE(count);
    sha256 hash;
    hash.update("x");
    hash.update_zeros(count);
    hash.update("y");
    // Built by appending: gcc 12 at -O3 warns (-Wrestrict) about "x" + std::string.
    std::string message = "x";
    message.append(count, '\0');
    message += 'y';
    EXPECT_EQ(hex_digest(hash.finish()), digest_of(message));
  }
}

}  // namespace
}  // namespace tarvin::bind
