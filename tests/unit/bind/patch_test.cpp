/*
 * Exercises binding on an ELF image in memory: a name and a bundle offset are written into the
 * slot, read back and verified. make_fake_template yields an unbound image, patch_slot changes it
 * in place or returns false, inspect_template reads the result, and first_unexpected_byte holds a
 * copy against its original. check_name and check_name_in_slot give the reason for a refusal.
 * Patching overwrites the bytes it works on, so tests that need the earlier state keep an original
 * or a saved vector beside the patched buffer.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "copy/slot_layout.h"
#include "tests/unit/bind/fake_template.h"
#include "tools/bind/template.h"

namespace tarvin::bind {
namespace {

using testing::fake_template;
using testing::make_fake_template;

TEST(BindPatch, BoundCopyReadsBackAsBoundAndDiffersOnlyInTheSlot) {
  struct bind_case {
    std::string name;
    std::uint64_t offset;
  };
  // The last row pairs the longest name with the largest offset, so both fields are filled to the
  // brim. In the row before it, an offset cut to 32 bits would read back as 5.
  const bind_case cases[] = {
      {"a", 0},
      {"app.dll", 0},
      {"sub/dir/app.dll", 1},
      {"\xc3\xa9t\xc3\xa9.dll", 0x100000005u},  // past 4 GiB: the upper half must be written too
      {std::string(max_bound_name, 'n'), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const bind_case& c : cases) {
    // The longest name fills the slot, so the trace shows just its first 20 bytes.
    SCOPED_TRACE(c.name.substr(0, 20) + " @" + std::to_string(c.offset));
    const fake_template original = make_fake_template();
    fake_template copy = original;
    ASSERT_TRUE(patch_slot(copy.bytes.data(), copy.bytes.size(), copy.slot, c.name, c.offset));

    const template_info info = inspect_template(copy.bytes.data(), copy.bytes.size());
    // already_bound is the good outcome here, although it is an error value: inspect_template
    // gives it for a slot that holds a name, and fills in bound_name and bundle_offset along with
    // it.
    EXPECT_EQ(info.error, template_error::already_bound);
    EXPECT_EQ(info.bound_name, c.name);
    EXPECT_EQ(info.bundle_offset, c.offset);
    EXPECT_EQ(first_unexpected_byte(original.bytes.data(), copy.bytes.data(), copy.bytes.size(),
                                    original.slot, c.name, c.offset),
              std::nullopt);
    // The padding between the slot and the offset is not ours to change.
    for (std::size_t i = binding_slot_size; i < bundle_offset_position; ++i)
      EXPECT_EQ(copy.bytes[copy.slot + i], original.bytes[original.slot + i]);
  }
}

// The launcher reads the offset byte by byte as little-endian on every target, big-endian IBM Z
// among them: a big-endian template gets it in the same order, and reads back as it was bound.
TEST(BindPatch, OffsetIsLittleEndianRightBeforeTheSignatureWhateverTheTemplatesByteOrder) {
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    // The machine number is the same in both rounds and only the byte order of the headers
    // changes, so a difference in the result can come from nothing else.
    fake_template t = make_fake_template(64, 22, 0, big_endian);
    ASSERT_TRUE(patch_slot(t.bytes.data(), t.bytes.size(), t.slot, "app.dll", 0x0102030405060708u));
    // Eight different byte values, lowest first, so that any swap or shift shows. The offset ends
    // exactly where the signature starts, hence the subtraction in the comparison.
    const unsigned char expected[] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(&t.bytes[t.signature - bundle_offset_size], expected, sizeof expected), 0);
    const template_info info = inspect_template(t.bytes.data(), t.bytes.size());
    EXPECT_EQ(info.error, template_error::already_bound);
    EXPECT_EQ(info.bundle_offset, 0x0102030405060708u);
  }
}

// Rebinding a buffer that held a longer name must not leave its tail behind.
TEST(BindPatch, ShorterNameClearsTheRestOfTheSlot) {
  fake_template t = make_fake_template();
  ASSERT_TRUE(patch_slot(t.bytes.data(), t.bytes.size(), t.slot, std::string(max_bound_name, 'x'), 0));
  // This call meets a slot that already holds a name, and succeeds. patch_slot does not insist on
  // the placeholder, so a caller that must not rebind has to ask inspect_template first.
  ASSERT_TRUE(patch_slot(t.bytes.data(), t.bytes.size(), t.slot, "b", 0));
  EXPECT_EQ(t.slot_text(), "b");
  const template_info info = inspect_template(t.bytes.data(), t.bytes.size());
  EXPECT_EQ(info.error, template_error::already_bound);
  EXPECT_EQ(info.bound_name, "b");
}

// A name of binding_slot_size bytes leaves no room for its closing NUL. A slot at size -
// slot_to_signature + 1 would have its signature begin at size + 1, past the end, and one at size
// + 1 lies outside altogether, where an unsigned size - slot would wrap to a huge number. A
// refused call must not have written anything, which the final comparison checks.
TEST(BindPatch, RefusesUnfitNamesAndSlotsOutsideTheBuffer) {
  fake_template t = make_fake_template();
  const std::vector<unsigned char> before = t.bytes;
  const std::size_t size = t.bytes.size();
  EXPECT_FALSE(patch_slot(t.bytes.data(), size, t.slot, "", 0));
  EXPECT_FALSE(patch_slot(t.bytes.data(), size, t.slot, std::string(binding_slot_size, 'x'), 0));
  EXPECT_FALSE(patch_slot(t.bytes.data(), size, size - slot_to_signature + 1, "a", 0));
  EXPECT_FALSE(patch_slot(t.bytes.data(), size, size + 1, "a", 0));
  EXPECT_EQ(t.bytes, before);
}

// A name fit on its own may, next to the bytes just before the slot, complete a marker: the copy
// would read as unbound, or hold a second signature.
TEST(BindPatch, RefusesANameThatCompletesAMarkerWithTheBytesBeforeTheSlot) {
  struct row {
    const char* label;
    std::string before_slot;  // written just before the slot
    std::string name;
  };
  const std::string signature(reinterpret_cast<const char*>(bundle_signature), bundle_signature_size);
  // Each marker is cut in two: the front part goes right up against the slot and the name supplies
  // the rest, so the marker exists only once both are in place.
  const std::vector<row> rows = {
      {"placeholder", placeholder_first_half, std::string(placeholder_second_half) + ".dll"},
      {"signature", signature.substr(0, 16), signature.substr(16) + ".dll"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    fake_template t = make_fake_template();
    t.put(t.slot - r.before_slot.size(), r.before_slot.data(), r.before_slot.size());
    // The planted half must not upset the template by itself, or the refusals below could have
    // another cause.
    ASSERT_EQ(inspect_template(t.bytes.data(), t.bytes.size()).error, template_error::none);
    const std::vector<unsigned char> before = t.bytes;
    // check_name sees the name alone and passes it; check_name_in_slot also looks at the bytes
    // around the slot and refuses it. A caller with a template at hand needs the second answer.
    EXPECT_EQ(check_name(r.name), name_error::none);
    EXPECT_EQ(check_name_in_slot(t.bytes.data(), t.bytes.size(), t.slot, r.name), name_error::forms_marker);
    EXPECT_FALSE(patch_slot(t.bytes.data(), t.bytes.size(), t.slot, r.name, 0));
    EXPECT_EQ(t.bytes, before);
    // An ordinary name still fits this slot, so it is the pairing that was refused and not the
    // slot.
    EXPECT_EQ(check_name_in_slot(t.bytes.data(), t.bytes.size(), t.slot, "app.dll"), name_error::none);
  }
}

TEST(BindPatch, VerificationFindsEveryKindOfWrongByte) {
  const fake_template original = make_fake_template();
  struct fault {
    const char* what;
    std::size_t at;  // byte changed in a correct copy
    unsigned char value;
  };
  const std::size_t slot = original.slot;
  // "app.dll" is seven bytes long, so slot + 2 is a letter of the name and slot + 7 its NUL. The
  // offset 42 is stored lowest byte first, which makes its eighth byte zero and 0x80 a real
  // change. A new row needs a value that differs from the correct byte, or there is nothing to
  // find.
  const fault faults[] = {
      {"header byte", 20, 0x55},
      {"byte just before the slot", slot - 1, 0x55},
      {"name byte", slot + 2, 'X'},
      {"NUL after the name left dirty", slot + 7, 'x'},
      {"slot's last byte", slot + max_bound_name, 'x'},
      {"padding after the slot", slot + binding_slot_size, 0x55},
      {"offset's high byte", slot + bundle_offset_position + 7, 0x80},
      {"signature byte", original.signature, 0},
      {"last byte of the file", original.bytes.size() - 1, 0x55},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    fake_template copy = original;
    ASSERT_TRUE(patch_slot(copy.bytes.data(), copy.bytes.size(), slot, "app.dll", 42));
    copy.bytes[f.at] = f.value;
    EXPECT_EQ(first_unexpected_byte(original.bytes.data(), copy.bytes.data(), copy.bytes.size(), slot,
                                    "app.dll", 42),
              f.at);
  }
}

// The same buffer serves as original and copy, so a plain comparison of the two would find no
// difference. The check has to work from the name it expects, and fails at the slot's first byte,
// where the placeholder still stands.
TEST(BindPatch, VerificationRejectsACopyThatWasNeverPatched) {
  const fake_template original = make_fake_template();
  EXPECT_EQ(first_unexpected_byte(original.bytes.data(), original.bytes.data(), original.bytes.size(),
                                  original.slot, "app.dll", 0),
            original.slot);
}

TEST(BindName, OnlyNamesThatFitAndReadBackUnambiguouslyAreAccepted) {
  const std::string placeholder = std::string(placeholder_first_half) + placeholder_second_half;
  const std::string signature(reinterpret_cast<const char*>(bundle_signature), bundle_signature_size);
  struct name_case {
    const char* what;
    std::string name;
    name_error expected;
  };
  // The NUL rows pass a length of 8 because a string built from the bare literal would stop at the
  // NUL and lose it. Only a leading slash makes a name absolute, so "./a/b.dll" passes. Half a
  // placeholder is fine by itself; it takes the neighbouring bytes to make it a marker.
  const name_case cases[] = {
      {"ordinary", "app.dll", name_error::none},
      {"in a subdirectory", "bin/app.dll", name_error::none},
      {"exactly the slot's room", std::string(max_bound_name, 'a'), name_error::none},
      {"a half of the placeholder", placeholder_first_half, name_error::none},
      {"empty", "", name_error::empty},
      {"one byte too long", std::string(max_bound_name + 1, 'a'), name_error::too_long},
      {"NUL inside", std::string("app\0.dll", 8), name_error::holds_nul},
      {"NUL at the end", std::string("app.dll\0", 8), name_error::holds_nul},
      {"absolute", "/opt/app/a.dll", name_error::absolute},
      {"a slash further on", "./a/b.dll", name_error::none},
      {"the placeholder", placeholder, name_error::holds_placeholder},
      {"the placeholder inside", "x/" + placeholder + ".dll", name_error::holds_placeholder},
      {"the signature inside", "x" + signature, name_error::holds_signature},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_name(c.name), c.expected) << describe(check_name(c.name));
  }
}

}  // namespace
}  // namespace tarvin::bind
