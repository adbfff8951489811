// Finding the publisher's record in a launcher file, as binding, show, verify and extract do.
#include <gtest/gtest.h>

#include <cstring>

#include "copy/slot_layout.h"
#include "tests/unit/bind/fake_template.h"
#include "tools/bind/template.h"

namespace tarvin::bind {
namespace {

using testing::fake_template;
using testing::make_fake_template;

// The fake template with its writable segment grown by room bytes, in front of the section
// headers, so that a record fits after the bundle marker.
fake_template with_room(int bits, std::size_t room = 0x200) {
  // ELF lays out its headers differently for 32 and 64 bits, so each field below has two offsets,
  // and word is the width of the value stored there.
  fake_template t = make_fake_template(bits);
  const bool wide = bits == 64;
  const std::size_t word = wide ? 8 : 4;
  const std::size_t shoff = 0x900, shentsize = wide ? 64 : 40;
  // The section headers begin at 0x900, so the inserted zeros push them to 0x900 + room, 0xb00 by
  // default. e_shoff has to follow, or a reader would take zeros for section headers.
  t.bytes.insert(t.bytes.begin() + shoff, room, 0);
  t.put(wide ? 40 : 32, shoff + room, word);
  // File size and memory size grow together, by default from 0x500 to 0x700, and the third section
  // header is given the same size below so that the two views agree.
  t.put(t.data_phdr + (wide ? 32 : 16), 0x500 + room, word);
  t.put(t.data_phdr + (wide ? 40 : 20), 0x500 + room, word);
  t.put(shoff + room + 2 * shentsize + (wide ? 32 : 20), 0x500 + room, word);
  return t;
}

TEST(RecordInTemplate, FoundOnceInTheWritableDataOfTheImage) {
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    fake_template t = with_room(bits);
    const std::size_t record = t.data_spare;
    t.put(record, record_signature, record_signature_size);
    const template_info info = inspect_template(t.bytes.data(), t.bytes.size());
    ASSERT_EQ(info.error, template_error::none);
    EXPECT_EQ(info.record_count, 1u);
    EXPECT_EQ(info.record_position, record);
    EXPECT_EQ(record_state_of(t.bytes.data(), t.bytes.size(), info), record_state::usable);
  }
}

TEST(RecordInTemplate, AbsentAmbiguousOrMisplacedRecords) {
  struct record_case {
    const char* name;
    void (*place)(fake_template& t);
    record_state expected;
    std::size_t count;
  };
  // In the fourth case 40 bytes are left before the segment ends at 0xb00: the signature is found
  // and counted, yet a record of record_size bytes does not fit.
  const record_case cases[] = {
      {"none: a launcher older than the record", [](fake_template&) {}, record_state::absent, 0},
      {"two in the data",
       [](fake_template& t) {
         t.put(t.data_spare, record_signature, record_signature_size);
         t.put(t.data_spare + record_size, record_signature, record_signature_size);
       },
       record_state::several, 2},
      {"one in the read-only data",
       [](fake_template& t) { t.put(t.rodata_spare, record_signature, record_signature_size); },
       record_state::not_in_data, 1},
      {"one whose body runs out of the writable segment",
       [](fake_template& t) { t.put(0x900 + 0x200 - 40, record_signature, record_signature_size); },
       record_state::not_in_data, 1},
      {"one in bytes appended after the image, as a bundle may hold",
       [](fake_template& t) {
         // The file must grow first: the signature then lands 500 bytes past the old end, with
         // room for a whole record, so only its place outside the image rules it out.
         t.bytes.resize(t.bytes.size() + 1000, 0);
         t.put(t.bytes.size() - 500, record_signature, record_signature_size);
       },
       record_state::absent, 0},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh template for each case keeps one case's signatures out of the next count.
    fake_template t = with_room(32);
    c.place(t);
    const template_info info = inspect_template(t.bytes.data(), t.bytes.size());
    ASSERT_EQ(info.error, template_error::none);
    EXPECT_EQ(info.record_count, c.count);
    EXPECT_EQ(record_state_of(t.bytes.data(), t.bytes.size(), info), c.expected);
  }
}

}  // namespace
}  // namespace tarvin::bind
