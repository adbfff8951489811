/*
 * Checks how the publisher's record is encoded and decoded, how a search policy is derived from
 * it, and how the digest of a launcher image is taken around it. Fields go through encode_record
 * into a buffer that already holds the signature, and decode_record must give the same contents
 * back. The tests of the location list and the runtime directory cover the text accepted for a
 * policy, together with the wording of each refusal. The digest test compares image_digest with a
 * plain SHA-256 over a copy whose excluded ranges are set to zero.
 */
#include "tools/bind/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copy/slot_layout.h"

namespace tarvin::bind {
namespace {

sha256_digest digest_filled(unsigned char byte) {
  sha256_digest d{};
  d.fill(byte);
  return d;
}

// Builds the value from the highest byte down, so the result does not depend on the byte order of
// the host: bytes 34 12 with width 2 give 0x12, then 0x1234. The width may be at most 8.
std::uint64_t load_le(const unsigned char* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// What tarvin-bind writes, the launcher and show read back: every field at the offset that
// copy/slot_layout.h documents, little-endian, and nothing else in the body.
TEST(PublisherRecord, EncodesEveryFieldWhereTheLayoutSays) {
  record_contents c;
  c.format = record_format;
  c.flags = record_has_policy | record_has_bundle | record_has_image;
  c.search = search_app | search_runtime_dir;
  // Eight different bytes, so that a swapped order or a field cut to 32 bits shows.
  c.bundle_length = 0x0102030405060708u;
  c.bundle_sha256 = digest_filled(0xb5);
  c.image_sha256 = digest_filled(0x1a);
  c.runtime_dir = "../runtime";
  // Filled with 0xee rather than zeros, so that a byte the encoder fails to write is noticed. The
  // signature is put in by the caller, because encode_record fills only the body after it.
  std::vector<unsigned char> record(record_size, 0xee);
  std::memcpy(record.data(), record_signature, record_signature_size);
  ASSERT_TRUE(encode_record(c, record.data()));

  EXPECT_EQ(std::memcmp(record.data(), record_signature, record_signature_size), 0) << "the signature stays";
  EXPECT_EQ(load_le(&record[32], 4), 1u);
  EXPECT_EQ(load_le(&record[36], 4), 7u);
  EXPECT_EQ(load_le(&record[40], 4), 3u);
  // No field of the contents lands in these four bytes, yet they must be cleared from 0xee to
  // zero.
  EXPECT_EQ(load_le(&record[44], 4), 0u);
  EXPECT_EQ(load_le(&record[48], 8), 0x0102030405060708u);
  // Each digest is checked at its first and last byte: 32 bytes from 56 end at 87, and the next 32
  // from 88 end at 119.
  EXPECT_EQ(record[56], 0xb5);
  EXPECT_EQ(record[87], 0xb5);
  EXPECT_EQ(record[88], 0x1a);
  EXPECT_EQ(record[119], 0x1a);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[120])), "../runtime");
  // The text takes 10 bytes, so this runs from 130 to the end of the record and covers both the
  // ending NUL and the padding after it.
  for (std::size_t i = 120 + c.runtime_dir.size(); i < record_size; ++i) EXPECT_EQ(record[i], 0) << i;
  // 120 bytes before the directory, then 255 bytes of text and one NUL, make 376.
  EXPECT_EQ(record_size, 376u);
  EXPECT_EQ(decode_record(record.data()), c);
}

TEST(PublisherRecord, RoundTripsAtTheRuntimeDirectorysLimits) {
  struct dir_case {
    std::size_t length;
    bool fits;
  };
  // The lengths sit on both sides of the limit. The longest text that fits still leaves the last
  // byte for the NUL, and one byte more must be refused.
  for (const dir_case d : {dir_case{0, true},
                           {1, true},
                           {max_runtime_dir - 1, true},
                           {max_runtime_dir, true},
                           {max_runtime_dir + 1, false}}) {
    SCOPED_TRACE(d.length);
    record_contents c;
    c.format = record_format;
    c.flags = record_has_policy;
    c.search = search_all;
    c.runtime_dir = std::string(d.length, 'r');
    std::vector<unsigned char> record(record_size, 0);
    EXPECT_EQ(encode_record(c, record.data()), d.fits);
    if (!d.fits) {
      // A refusal has to come before the first write, so that a caller's buffer is never left half
      // encoded.
      EXPECT_EQ(record, std::vector<unsigned char>(record_size, 0)) << "nothing written";
      continue;
    }
    EXPECT_EQ(record.back(), 0) << "the last byte ends the text";
    EXPECT_EQ(decode_record(record.data()), c);
  }
  record_contents nul;
  // The length is given because a plain literal would stop at the NUL. In a record this text would
  // read back as "a", so the encoder refuses it instead of shortening it.
  nul.runtime_dir = std::string("a\0b", 3);
  std::vector<unsigned char> record(record_size, 0);
  EXPECT_FALSE(encode_record(nul, record.data()));
}

// A damaged record, without the NUL its runtime directory should end with, still reads as a
// text inside the record.
TEST(PublisherRecord, DecodingStopsInsideTheRecord) {
  // The 16 bytes after the record are 'x' as well, so a decoder that searched for a NUL beyond the
  // record would return more than max_runtime_dir characters.
  std::vector<unsigned char> record(record_size + 16, 'x');
  EXPECT_EQ(decode_record(record.data()).runtime_dir, std::string(max_runtime_dir, 'x'));
}

TEST(PublisherRecord, PolicyIsTheRecordedOneOrTheDefault) {
  struct policy_case {
    const char* name;
    // The fields up to dir go into the record; recorded, locations and runtime_dir are what
    // policy() must make of them.
    std::uint32_t format, flags, search;
    const char* dir;
    bool recorded;
    std::uint32_t locations;
    const char* runtime_dir;
  };
  // A policy counts only with the known format and its flag set; otherwise the default locations
  // apply. Unknown location bits are dropped, so 0xf0 with search_global leaves search_global, and
  // a directory is dropped when search_runtime_dir is not among the locations.
  const policy_case cases[] = {
      {"template", 0, 0, 0, "", false, search_default, ""},
      {"image digest only", record_format, record_has_image, 0, "", false, search_default, ""},
      {"unknown format", 2, record_has_policy, search_app, "", false, search_default, ""},
      {"kiosk", record_format, record_has_policy, search_app | search_runtime_dir, "../rt", true,
       search_app | search_runtime_dir, "../rt"},
      {"no runtime-dir among the locations", record_format, record_has_policy, search_app | search_global,
       "../rt", true, search_app | search_global, ""},
      {"unknown location bits", record_format, record_has_policy, 0xf0u | search_global, "", true,
       search_global, ""},
  };
  for (const policy_case& c : cases) {
    SCOPED_TRACE(c.name);
    record_contents contents;
    contents.format = c.format;
    contents.flags = c.flags;
    contents.search = c.search;
    contents.runtime_dir = c.dir;
    const search_policy policy = contents.policy();
    EXPECT_EQ(policy.recorded, c.recorded);
    EXPECT_EQ(policy.locations, c.locations);
    EXPECT_EQ(policy.runtime_dir, c.runtime_dir);
  }
}

TEST(SearchList, ParsesTheFourWordsInAnyOrder) {
  struct list_case {
    const char* text;
    std::optional<std::uint32_t> expected;
    const char* why;
  };
  // Words must match exactly, in case and without spaces, and a repeated word is an error rather
  // than being merged. A control character is escaped in the message, so a newline appears as
  // \x0a.
  const list_case cases[] = {
      {"app", search_app, ""},
      {"app,runtime-dir", search_app | search_runtime_dir, ""},
      {"global,app", search_app | search_global, ""},
      {"app,runtime-dir,environment,global", search_all, ""},
      {"environment", search_environment, ""},
      {"", std::nullopt, "needs at least one"},
      {",", std::nullopt, "an empty word"},
      {"app,", std::nullopt, "an empty word"},
      {",app", std::nullopt, "an empty word"},
      {"app,,global", std::nullopt, "an empty word"},
      {"app,app", std::nullopt, "'app' is given more than once"},
      {"global,environment,global", std::nullopt, "'global' is given more than once"},
      {"App", std::nullopt, "'App' is not a location"},
      {"env", std::nullopt, "'env' is not a location"},
      {"app global", std::nullopt, "'app global' is not a location"},
      {"app\n", std::nullopt, "'app\\x0a' is not a location"},
  };
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_EQ(parse_search_list(c.text, why), c.expected);
    // An empty why is found in any text, so for accepted lists this line checks nothing about the
    // message.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // Printed in the order the copy tries them, whatever the order given.
  EXPECT_EQ(search_list_text(search_app | search_global), "app,global");
  EXPECT_EQ(search_list_text(search_all), "app,runtime-dir,environment,global");
  // The default leaves out runtime-dir, the one location that needs a directory to be given.
  EXPECT_EQ(search_list_text(search_default), "app,environment,global");
  EXPECT_EQ(search_list_text(0), "");
}

TEST(RuntimeDirectory, IsRelativeAndFitsTheRecord) {
  struct dir_case {
    std::string dir;
    const char* why;  // "" when fit
  };
  // Only length, emptiness and a leading slash are judged: "a/../../b" passes although it climbs
  // above its starting point.
  const dir_case cases[] = {
      {"../runtime", ""},
      {"runtime", ""},
      {".", ""},
      {"a/../../b", ""},
      {std::string(max_runtime_dir, 'd'), ""},
      {std::string(max_runtime_dir + 1, 'd'), "longer than the 255 bytes"},
      {"", "needs a directory"},
      {"/opt/runtime", "is an absolute path"},
      {"//runtime", "is an absolute path"},
  };
  for (const dir_case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string why = check_runtime_dir(c.dir);
    // The fit cases need an exact comparison, since searching for an empty text would succeed
    // whatever the message said.
    if (*c.why == '\0')
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// The image digest must be the same for the template and for every copy bound from it: the
// bytes binding writes do not count, every other byte does.
TEST(ImageDigest, IgnoresWhatBindingWritesAndNothingElse) {
  std::vector<unsigned char> data(6000);
  // 31 is odd, so any 256 bytes in a row hold each byte value once, and leaving out the wrong
  // range changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  const std::size_t slot = 1000, record = 4000;
  std::vector<unsigned char> zeroed = data;
  std::fill_n(zeroed.begin() + slot, slot_to_signature, 0);
  // The record's signature still counts; only the body after it, up to byte 4375, is taken as
  // zero. The slot is zeroed from its start for slot_to_signature bytes.
  std::fill_n(zeroed.begin() + record + record_signature_size, record_size - record_signature_size, 0);
  const sha256_digest expected = sha256_of(zeroed.data(), zeroed.size());
  EXPECT_EQ(image_digest(data.data(), data.size(), slot, record), expected);

  struct change_case {
    std::size_t at;
    bool counts;
  };
  // Each excluded range is probed at its first and last byte and at the neighbours just outside,
  // where a range off by one would show. The first and last bytes of the data must count too.
  for (const change_case c : {change_case{0, true},
                              {slot - 1, true},
                              {slot, false},
                              {slot + slot_to_signature - 1, false},
                              {slot + slot_to_signature, true},
                              {record + record_signature_size - 1, true},
                              {record + record_signature_size, false},
                              {record + record_size - 1, false},
                              {record + record_size, true},
                              {data.size() - 1, true}}) {
    SCOPED_TRACE(c.at);
    std::vector<unsigned char> changed = data;
    // Flipping one bit makes the byte differ whatever its value was.
    changed[c.at] ^= 0x40;
    EXPECT_EQ(image_digest(changed.data(), changed.size(), slot, record) != expected, c.counts);
  }
  // Without a record only the slot is left out; a range that runs past the end is cut there.
  std::vector<unsigned char> slot_only = data;
  std::fill_n(slot_only.begin() + slot, slot_to_signature, 0);
  EXPECT_EQ(image_digest(data.data(), data.size(), slot, std::nullopt),
            sha256_of(slot_only.data(), slot_only.size()));
  std::vector<unsigned char> tail = data;
  std::fill(tail.begin() + 5500, tail.end(), 0);
  // With the slot at 5500 only 500 bytes remain, fewer than the range asks for, so everything from
  // there to the end counts as zero.
  EXPECT_EQ(image_digest(data.data(), data.size(), 5500, std::nullopt), sha256_of(tail.data(), tail.size()));
}

}  // namespace
}  // namespace tarvin::bind
