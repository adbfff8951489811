#include "tools/bind/statement.h"

#include <gtest/gtest.h>

namespace tarvin::bind {
namespace {

sha256_digest filled(unsigned char byte) {
  sha256_digest d{};
  d.fill(byte);
  return d;
}

std::string hex_of(const char* pair) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += pair;
  return text;
}

// The statement is what other tools reproduce to check a signature: every byte of it is fixed.
TEST(Statement, IsTheDocumentedTextByteForByte) {
  statement_facts plain;
  plain.target = "linux-arm64";
  plain.app = "app.dll";
  plain.image_sha256 = filled(0xab);

  statement_facts bundled;
  bundled.app = "caf\xc3\xa9\n\\.dll";  // shown as show shows it
  bundled.image_sha256 = filled(0x01);
  bundled.has_bundle = true;
  bundled.bundle_length = 4096;
  bundled.bundle_sha256 = filled(0xfe);
  bundled.policy.recorded = true;
  bundled.policy.locations = search_app | search_runtime_dir;
  bundled.policy.runtime_dir = "../run time";

  const struct {
    const char* name;
    const statement_facts& facts;
    std::string text;
  } cases[] = {
      {"a copy without a bundle or a policy", plain,
       "format: tarvin copy statement 1\n"
       "target: linux-arm64\n"
       "app: app.dll\n"
       "image sha256: " +
           hex_of("ab") +
           "\n"
           "bundle length: none\n"
           "bundle sha256: none\n"
           "search: app,environment,global\n"
           "runtime dir: none\n"},
      {"a bundled copy of an unknown target, with a policy", bundled,
       "format: tarvin copy statement 1\n"
       "target: unknown\n"
       "app: caf\xc3\xa9\\x0a\\x5c.dll\n"
       "image sha256: " +
           hex_of("01") +
           "\n"
           "bundle length: 4096\n"
           "bundle sha256: " +
           hex_of("fe") +
           "\n"
           "search: app,runtime-dir\n"
           "runtime dir: ../run time\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statement_text(c.facts), c.text);
  }
}

}  // namespace
}  // namespace tarvin::bind
