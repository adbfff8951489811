#include "tools/bind/template.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>

#include "copy/slot_layout.h"
#include "tests/unit/bind/fake_template.h"
#include "tools/bind/elf_reader.h"

namespace tarvin::bind {
namespace {

using testing::fake_template;
using testing::make_fake_template;

template_info inspect(const fake_template& t) { return inspect_template(t.bytes.data(), t.bytes.size()); }

TEST(BindInspect, UnboundTemplateIsFoundAndDescribed) {
  struct target_case {
    int bits;
    std::uint16_t machine;
    std::uint32_t flags;
    bool big_endian;
    const char* description;
  };
  const target_case cases[] = {
      {32, 40, 0x05000400, false, "ELF32 ARM EABI5 hard-float"},
      {32, 40, 0x05000200, false, "ELF32 ARM EABI5 soft-float"},
      {32, 40, 0x00000000, false, "ELF32 ARM"},
      {64, 62, 0, false, "ELF64 x86-64"},
      {64, 183, 0, false, "ELF64 AArch64"},
      {32, 3, 0, false, "ELF32 x86"},
      {64, 21, 2, false, "ELF64 PowerPC64 ELFv2"},
      {64, 21, 1, true, "ELF64 PowerPC64 ELFv1 big-endian"},
      {64, 22, 0, true, "ELF64 IBM Z big-endian"},
      {64, 243, 5, false, "ELF64 RISC-V double-float"},
      {32, 999, 0, false, "ELF32 machine 999"},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.description);
    const fake_template t = make_fake_template(c.bits, c.machine, c.flags, c.big_endian);
    const template_info info = inspect(t);
    ASSERT_EQ(info.error, template_error::none) << describe(info.error);
    EXPECT_EQ(info.placeholder_count, 1u);
    EXPECT_EQ(info.signature_count, 1u);
    EXPECT_EQ(info.slot_position, t.slot);
    EXPECT_EQ(info.placeholder_position, t.slot);
    EXPECT_EQ(info.signature_position, t.signature);
    EXPECT_EQ(info.bundle_offset, 0u);
    EXPECT_EQ(info.version, "6.0.1623.17311");
    EXPECT_EQ(info.commit, testing::test_commit);
    EXPECT_EQ(info.elf.bits, c.bits);
    EXPECT_EQ(info.elf.big_endian, c.big_endian);
    EXPECT_EQ(describe_target(info.elf), c.description);
    EXPECT_TRUE(is_launcher(info));
  }
}

// Gives a 32-bit fake a third program header, PT_INTERP, whose segment of segment_size bytes holds
// path and its NUL, in the room the fake leaves before its read-only data.
void add_interpreter(fake_template& t, const std::string& path, std::size_t segment_size) {
  constexpr std::size_t header = 0x40 + 2 * 32, at = 0xb0;
  t.put(44, 3, 2);
  t.put(header, 3, 4);
  t.put(header + 4, at, 4);
  t.put(header + 16, segment_size, 4);
  t.put(at, path.c_str(), path.size() + 1);
}

TEST(BindInspect, ProgramInterpreterNamesTheCLibrary) {
  struct interpreter_case {
    std::string interpreter;  // empty: no PT_INTERP header
    const char* description;
  };
  const interpreter_case cases[] = {
      {"/lib/ld-linux-armhf.so.3", "glibc"},
      {"/lib/ld-linux-aarch64.so.1", "glibc"},
      {"/lib64/ld-linux-x86-64.so.2", "glibc"},
      {"/lib64/ld64.so.2", "glibc"},
      {"/lib/ld64.so.1", "glibc"},
      {"/lib/ld-musl-armhf.so.1", "musl"},
      {"/lib/ld-musl-x86_64.so.1", "musl"},
      {"/system/bin/linker", "unknown (program interpreter /system/bin/linker)"},
      {"/opt/ld-musl", "unknown (program interpreter /opt/ld-musl)"},
      {"", "none (no program interpreter)"},
  };
  for (const interpreter_case& c : cases) {
    SCOPED_TRACE(c.interpreter);
    fake_template t = make_fake_template();
    if (!c.interpreter.empty()) add_interpreter(t, c.interpreter, c.interpreter.size() + 1);
    const template_info info = inspect(t);
    ASSERT_EQ(info.error, template_error::none) << describe(info.error);
    const std::string found = interpreter(t.bytes.data(), t.bytes.size(), info.elf);
    EXPECT_EQ(found, c.interpreter);
    EXPECT_EQ(describe_c_library(found), c.description);
  }
}

TEST(BindInspect, ProgramInterpreterWithoutNulEndsWithItsSegment) {
  fake_template t = make_fake_template();
  add_interpreter(t, "/lib/ld-musl-armhf.so.1", 8);
  const template_info info = inspect(t);
  ASSERT_EQ(info.error, template_error::none) << describe(info.error);
  EXPECT_EQ(interpreter(t.bytes.data(), t.bytes.size(), info.elf), "/lib/ld-");
}

struct defect {
  const char* what;
  std::function<void(fake_template&)> damage;
  template_error expected;
};

TEST(BindInspect, DefectiveTemplatesAreRefusedForTheRightReason) {
  const auto resize = [](std::size_t n) { return [n](fake_template& t) { t.bytes.resize(n); }; };
  const defect defects[] = {
      {"empty file", resize(0), template_error::not_elf},
      {"shorter than the magic", resize(3), template_error::not_elf},
      {"wrong magic", [](fake_template& t) { t.bytes[1] = 'e'; }, template_error::not_elf},
      {"magic only", resize(4), template_error::truncated},
      {"cut inside the ELF header", resize(40), template_error::truncated},
      {"last byte missing", [](fake_template& t) { t.bytes.pop_back(); }, template_error::truncated},
      {"cut before the slot", resize(0x300), template_error::truncated},
      {"unknown class", [](fake_template& t) { t.bytes[4] = 3; }, template_error::unknown_elf_class},
      {"unknown byte order", [](fake_template& t) { t.bytes[5] = 3; }, template_error::unknown_byte_order},
      {"object file", [](fake_template& t) { t.put(16, 1, 2); }, template_error::not_executable},
      {"program header entries too small", [](fake_template& t) { t.put(42, 8, 2); },
       template_error::malformed_elf},
      {"segment beyond the end", [](fake_template& t) { t.put(t.data_phdr + 16, 0x10000, 4); },
       template_error::truncated},
      {"placeholder erased", [](fake_template& t) { std::memset(&t.bytes[t.slot], 0, 64); },
       template_error::no_placeholder},
      {"placeholder also in read-only data", [](fake_template& t) { t.put_placeholder(t.rodata_spare); },
       template_error::several_placeholders},
      {"placeholder also in writable data", [](fake_template& t) { t.put_placeholder(t.data_spare); },
       template_error::several_placeholders},
      {"signature erased", [](fake_template& t) { std::memset(&t.bytes[t.signature], 0, 32); },
       template_error::no_signature},
      {"nothing of a launcher",
       [](fake_template& t) {
         std::memset(&t.bytes[t.slot], 0, 64);
         std::memset(&t.bytes[t.signature], 0, 32);
       },
       template_error::no_placeholder},
      {"signature also in read-only data",
       [](fake_template& t) { t.put(t.rodata_spare, bundle_signature, bundle_signature_size); },
       template_error::several_signatures},
      {"placeholder one byte later than the slot",
       [](fake_template& t) {
         t.bytes[t.slot] = 0;
         t.put_placeholder(t.slot + 1);
       },
       template_error::slot_misplaced},
      {"signature too near the start for a slot before it",
       [](fake_template& t) {
         std::memset(&t.bytes[t.signature], 0, 32);
         t.put(t.rodata_spare, bundle_signature, bundle_signature_size);
       },
       template_error::slot_misplaced},
      {"slot in a read-only segment", [](fake_template& t) { t.put(t.data_phdr + 24, 4, 4); },
       template_error::slot_not_in_data},
      {"writable segment ends inside the marker", [](fake_template& t) { t.put(t.data_phdr + 16, 0x300, 4); },
       template_error::slot_not_in_data},
      {"stray byte after the placeholder", [](fake_template& t) { t.bytes[t.slot + 100] = 'x'; },
       template_error::slot_not_clean},
      {"slot's last byte not NUL", [](fake_template& t) { t.bytes[t.slot + max_bound_name] = 'x'; },
       template_error::slot_not_clean},
      {"offset already set", [](fake_template& t) { t.bytes[t.slot + bundle_offset_position + 7] = 1; },
       template_error::offset_not_zero},
      {"slot holds text that is not a bound name (bytes after its NUL)",
       [](fake_template& t) {
         std::memset(&t.bytes[t.slot], 0, 64);
         t.put(t.slot, "app.dll\0junk", 12);
       },
       template_error::no_placeholder},
      {"slot full to its last byte",
       [](fake_template& t) { std::memset(&t.bytes[t.slot], 'a', binding_slot_size); },
       template_error::no_placeholder},
  };
  // The same damage in a big-endian file: each header field it names is written in that order.
  for (const bool big_endian : {false, true}) {
    for (const defect& d : defects) {
      SCOPED_TRACE(std::string(d.what) + (big_endian ? ", big-endian" : ""));
      fake_template t = make_fake_template(32, 40, 0x05000400, big_endian);
      d.damage(t);
      const template_info info = inspect(t);
      EXPECT_EQ(info.error, d.expected) << "got: " << describe(info.error);
      EXPECT_FALSE(info.error == template_error::none);
    }
  }
}

TEST(BindInspect, BoundCopyReportsItsNameAndOffset) {
  fake_template t = make_fake_template();
  std::memset(&t.bytes[t.slot], 0, 64);
  t.put(t.slot, "sub/app.dll", 11);
  t.put_le(t.slot + bundle_offset_position, 0x1122334455667788u, 8);
  const template_info info = inspect(t);
  EXPECT_EQ(info.error, template_error::already_bound);
  EXPECT_EQ(info.bound_name, "sub/app.dll");
  EXPECT_EQ(info.bundle_offset, 0x1122334455667788u);
  EXPECT_EQ(info.placeholder_count, 0u);
  EXPECT_TRUE(is_launcher(info));
}

// A bundle may hold any bytes, another launcher's marker among them; only the executable image
// decides what the copy is.
TEST(BindInspect, BytesAppendedAfterTheImageAreNotSearched) {
  fake_template t = make_fake_template();
  const std::size_t image = t.bytes.size();
  t.bytes.resize(image + 200, 0);
  t.put_placeholder(image + 10);
  t.put(image + 100, bundle_signature, bundle_signature_size);
  const template_info info = inspect(t);
  EXPECT_EQ(info.error, template_error::none) << describe(info.error);
  EXPECT_EQ(info.elf.image_end, image);
}

TEST(BindInspect, VersionComesFromTheFirstWellFormedWhatString) {
  struct what_case {
    const char* what;
    std::string text;  // written over the template's what-string, NUL included
    const char* version;
    const char* commit;
  };
  const std::string commit(testing::test_commit);
  const what_case cases[] = {
      {"another release", "@(#)Version 7.1.2-rc.1 @Commit: " + commit, "7.1.2-rc.1", testing::test_commit},
      {"uppercase commit", "@(#)Version 6.0.1 @Commit: 0123456789ABCDEF0123456789abcdef01234567", "", ""},
      {"commit one short", "@(#)Version 6.0.1 @Commit: " + commit.substr(1), "", ""},
      {"commit not NUL-terminated", "@(#)Version 6.0.1 @Commit: " + commit + "0", "", ""},
      {"no version", "@(#)Version  @Commit: " + commit, "", ""},
      {"a stray tag before a good one",
       "@(#)Version x\n" + std::string(1, '\0') + "@(#)Version 6.0.5 @Commit: " + commit, "6.0.5",
       testing::test_commit},
  };
  for (const what_case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_template t = make_fake_template();
    std::memset(&t.bytes[0x100], 0, 0x100);
    t.put(0x100, c.text.c_str(), c.text.size() + 1);
    const template_info info = inspect(t);
    EXPECT_EQ(info.error, template_error::none);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.commit, c.commit);
  }
}

// Offsets and sizes at the top of their type are held against the file's size before anything is
// added to them or made a pointer of (which the sanitizers would stop): each reads as headers that
// describe bytes past the end of the file.
TEST(BindInspect, OffsetsAtTheTopOfTheirTypeReadAsTruncated) {
  for (const int bits : {32, 64}) {
    const bool wide = bits == 64;
    const std::size_t word = wide ? 8 : 4;
    const std::size_t data_phdr = make_fake_template(bits).data_phdr;
    const std::pair<const char*, std::size_t> fields[] = {
        {"program header table", wide ? 32u : 28u},
        {"section header table", wide ? 40u : 32u},
        {"segment offset", data_phdr + (wide ? 8 : 4)},
        {"segment size", data_phdr + (wide ? 32 : 16)},
    };
    for (const auto& [what, at] : fields) {
      for (const std::uint64_t value :
           {wide ? ~std::uint64_t{0} : 0xffffffffu, std::uint64_t{1} << (bits - 1)}) {
        SCOPED_TRACE(std::string(what) + " of " + std::to_string(bits) + " bits: " + std::to_string(value));
        fake_template t = make_fake_template(bits);
        t.put(at, value, word);
        elf_facts facts;
        EXPECT_EQ(read_elf(t.bytes.data(), t.bytes.size(), facts), elf_error::truncated);
      }
    }
  }
}

// The inspection is fed arbitrary files; under the sanitizers these must neither crash nor read
// out of bounds, and no damaged prefix may pass for a template.
TEST(BindInspect, EveryPrefixIsRefusedWithoutCrashing) {
  for (int bits : {32, 64}) {
    const fake_template t = make_fake_template(bits);
    for (std::size_t n = 0; n < t.bytes.size(); ++n) {
      const std::vector<unsigned char> prefix(t.bytes.begin(),
                                              t.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_NE(inspect_template(prefix.data(), prefix.size()).error, template_error::none) << n;
    }
  }
}

TEST(BindInspect, RandomDamageToTheHeadersNeverCrashes) {
  std::mt19937 random(1234);
  for (int round = 0; round < 20000; ++round) {
    fake_template t = make_fake_template(round % 2 ? 64 : 32);
    // The headers and tables are where a reader can go wrong; damage them mostly.
    const int hits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < hits; ++i) {
      const std::size_t at = random() % 2 ? random() % 0x100 : t.bytes.size() - 1 - random() % 0xc0;
      t.bytes[at] = static_cast<unsigned char>(random());
    }
    const template_info info = inspect(t);
    if (info.error == template_error::none) {
      EXPECT_EQ(info.slot_position, t.slot);
    }
  }
}

}  // namespace
}  // namespace tarvin::bind

namespace tarvin::bind {
namespace {

TEST(BindTarget, NamedFromTheMachineTheFloatAbiAndTheInterpreter) {
  struct target_case {
    int bits;
    std::uint16_t machine;
    std::uint32_t flags;
    bool big_endian;
    const char* interpreter;
    const char* expected;
  };
  const target_case cases[] = {
      {32, 40, 0x5000400, false, "/lib/ld-linux-armhf.so.3", "linux-arm"},
      {32, 40, 0x5000400, false, "/lib/ld-musl-armhf.so.1", "linux-musl-arm"},
      {32, 40, 0x5000200, false, "/lib/ld-linux.so.3", ""},
      {32, 40, 0x5000400, true, "/lib/ld-linux-armhf.so.3", ""},
      {64, 183, 0, false, "/lib/ld-linux-aarch64.so.1", "linux-arm64"},
      {64, 183, 0, false, "/lib/ld-musl-aarch64.so.1", "linux-musl-arm64"},
      {64, 62, 0, false, "/lib64/ld-linux-x86-64.so.2", "linux-x64"},
      {64, 62, 0, false, "", "linux-x64"},
      {32, 3, 0, false, "/lib/ld-linux.so.2", "linux-x86"},
      {32, 3, 0, false, "/lib/ld-musl-i386.so.1", "linux-musl-x86"},
      {64, 3, 0, false, "/lib/ld-linux.so.2", ""},
      {64, 21, 2, false, "/lib64/ld64.so.2", "linux-ppc64le"},
      {64, 21, 2, false, "/lib/ld-musl-powerpc64le.so.1", "linux-musl-ppc64le"},
      {64, 21, 1, true, "/lib64/ld64.so.1", ""},
      {64, 21, 2, true, "/lib64/ld64.so.2", ""},
      {64, 22, 0, true, "/lib/ld64.so.1", "linux-s390x"},
      {64, 22, 0, true, "/lib/ld-musl-s390x.so.1", "linux-musl-s390x"},
      {32, 22, 0, true, "/lib/ld.so.1", ""},
      {64, 243, 5, false, "/lib/ld-linux-riscv64-lp64d.so.1", "linux-riscv64"},
      {64, 243, 5, false, "/lib/ld-musl-riscv64.so.1", "linux-musl-riscv64"},
      {64, 243, 1, false, "/lib/ld-linux-riscv64-lp64.so.1", ""},
  };
  for (const target_case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " " + c.interpreter);
    elf_facts facts;
    facts.bits = c.bits;
    facts.big_endian = c.big_endian;
    facts.machine = c.machine;
    facts.flags = c.flags;
    EXPECT_EQ(target_name(facts, c.interpreter), c.expected);
  }
}

}  // namespace
}  // namespace tarvin::bind
