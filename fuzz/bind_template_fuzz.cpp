// The binding tool's template inspection and slot patching on arbitrary bytes.
//
// Input: one byte n, n bytes of application name, 8 bytes of bundle offset (little-endian), then
// the template. Shorter inputs are inspected whole. The raw input is always inspected as a
// template too, so that unstructured bytes get their turn.
//
// Every report is held against the bytes: occurrences are counted again with a plain scan, the
// writable segment is looked up again in the program headers, and the verdict is worked out
// from those facts in the order the inspection makes its checks. An accepted template, patched
// with a fit name, must then read back as bound to exactly that name and offset, changed nowhere
// else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "copy/slot_layout.h"
#include "fuzz/fuzz_check.h"
#include "product/identity.h"
#include "tools/bind/template.h"

namespace {

using tarvin::fuzz::escaped;
using namespace tarvin;
using namespace tarvin::bind;

constexpr std::size_t placeholder_size = 2 * placeholder_half_size;
constexpr std::size_t marker_size = slot_to_signature + bundle_signature_size;

std::string placeholder_text() { return std::string(placeholder_first_half) + placeholder_second_half; }

std::string_view signature_text() {
  return {reinterpret_cast<const char*>(bundle_signature), bundle_signature_size};
}

std::uint64_t load_le(const unsigned char* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

// An ELF header field, in the byte order the file declares; what tarvin-bind writes is
// little-endian in either.
std::uint64_t load_header(const unsigned char* p, std::size_t width, bool big) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{p[big ? width - 1 - i : i]} << (8 * i);
  return value;
}

struct occurrences {
  std::size_t count = 0;
  std::size_t first = 0;
};

// Every start position, overlapping ones included.
occurrences scan(std::string_view haystack, std::string_view needle) {
  occurrences o;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    if (haystack.compare(at, needle.size(), needle) != 0) continue;
    if (o.count == 0) o.first = at;
    ++o.count;
  }
  return o;
}

bool is_elf_level(template_error e) {
  switch (e) {
    case template_error::not_elf:
    case template_error::truncated:
    case template_error::unknown_elf_class:
    case template_error::unknown_byte_order:
    case template_error::not_executable:
    case template_error::malformed_elf:
      return true;
    default:
      return false;
  }
}

// [begin, begin + length) inside the file bytes of a writable loadable segment, read straight
// from the program header table.
bool writable(const unsigned char* data, std::size_t size, bool wide, bool big, std::uint64_t begin,
              std::uint64_t length) {
  const std::size_t word = wide ? 8 : 4;
  const std::uint64_t table = load_header(data + (wide ? 32 : 28), word, big);
  const std::uint64_t entry_size = load_header(data + (wide ? 54 : 42), 2, big);
  const std::uint64_t entries = load_header(data + (wide ? 56 : 44), 2, big);
  const std::size_t needed = wide ? 56 : 32;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = table + i * entry_size;
    FUZZ_CHECK(at <= size && needed <= size - at, "a program header beyond the end passed the ELF checks");
    const unsigned char* e = data + at;
    const bool load = load_header(e, 4, big) == 1;
    const bool write = (load_header(e + (wide ? 4 : 24), 4, big) & 2) != 0;
    const std::uint64_t offset = load_header(e + (wide ? 8 : 4), word, big);
    const std::uint64_t file_size = load_header(e + (wide ? 32 : 16), word, big);
    if (!load || !write || begin < offset) continue;
    const std::uint64_t into = begin - offset;
    if (into <= file_size && length <= file_size - into) return true;
  }
  return false;
}

bool is_version_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

std::string describe_info(const template_info& info) {
  return std::string(describe(info.error)) + " (placeholders " + std::to_string(info.placeholder_count) +
         " first at " + std::to_string(info.placeholder_position) + ", signatures " +
         std::to_string(info.signature_count) + " first at " + std::to_string(info.signature_position) +
         ", slot " + std::to_string(info.slot_position) + ", offset " + std::to_string(info.bundle_offset) +
         ", bound to \"" + escaped(info.bound_name) + "\")";
}

// Checks one report against the bytes it was made from.
void check_report(const unsigned char* data, std::size_t size, const template_info& info) {
  const std::string what = describe_info(info);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The identification checks that come before any table is read.
  const bool magic = size >= 4 && std::memcmp(data,
                                              "\x7f"
                                              "ELF",
                                              4) == 0;
  if (!magic) {
    FUZZ_CHECK(info.error == template_error::not_elf, what);
  } else if (size > 5 && data[4] != 1 && data[4] != 2) {
    FUZZ_CHECK(info.error == template_error::unknown_elf_class, what);
  } else if (size > 5 && data[5] != 1 && data[5] != 2) {
    FUZZ_CHECK(info.error == template_error::unknown_byte_order, what);
  } else if (size < (size > 5 && data[4] == 2 ? 64u : 52u)) {
    FUZZ_CHECK(info.error == template_error::truncated, what);
  } else if (const std::uint64_t type = load_header(data + 16, 2, data[5] == 2); type != 2 && type != 3) {
    FUZZ_CHECK(info.error == template_error::not_executable, what);
  } else {
    FUZZ_CHECK(info.error != template_error::not_elf && info.error != template_error::unknown_elf_class &&
                   info.error != template_error::unknown_byte_order &&
                   info.error != template_error::not_executable,
               what);
  }
  if (is_elf_level(info.error)) {
    FUZZ_CHECK(info.placeholder_count == 0 && info.signature_count == 0 && info.bound_name.empty() &&
                   info.version.empty() && info.commit.empty() && info.bundle_offset == 0,
               "a file refused by its ELF headers still reports slot facts: " + what);
    return;
  }

  const bool wide = data[4] == 2;
  const bool big = data[5] == 2;
  FUZZ_CHECK(info.elf.bits == (wide ? 64 : 32), what);
  FUZZ_CHECK(info.elf.image_end >= (wide ? 64u : 52u) && info.elf.image_end <= size,
             "image end " + std::to_string(info.elf.image_end) + " of " + std::to_string(size) + " bytes");
  const std::string_view image = bytes.substr(0, static_cast<std::size_t>(info.elf.image_end));

  // The what-string, when one is reported, is there in the image as reported.
  FUZZ_CHECK(info.version.empty() == info.commit.empty(), what);
  if (!info.version.empty()) {
    FUZZ_CHECK(info.version.size() <= 64 && info.commit.size() == commit_id_size,
               info.version + " " + info.commit);
    for (const char c : info.version)
      FUZZ_CHECK(is_version_char(static_cast<unsigned char>(c)), info.version);
    for (const char c : info.commit)
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), info.commit);
    const std::string whole =
        "@(#)Version " + info.version + " @Commit: " + info.commit + std::string(1, '\0');
    FUZZ_CHECK(image.find(whole) != std::string_view::npos,
               "reported what-string \"" + escaped(whole) + "\" is not in the image");
  }

  const occurrences placeholders = scan(image, placeholder_text());
  const occurrences signatures = scan(image, signature_text());
  FUZZ_CHECK(info.placeholder_count == placeholders.count && info.signature_count == signatures.count,
             what + "; a plain scan finds " + std::to_string(placeholders.count) + " and " +
                 std::to_string(signatures.count));
  if (placeholders.count > 0) FUZZ_CHECK(info.placeholder_position == placeholders.first, what);
  if (signatures.count > 0) FUZZ_CHECK(info.signature_position == signatures.first, what);

  // The verdict, from the facts above, checked in the order the inspection makes them.
  template_error expected = template_error::none;
  std::string bound;
  if (placeholders.count > 1) {
    expected = template_error::several_placeholders;
  } else if (signatures.count > 1) {
    expected = template_error::several_signatures;
  } else if (signatures.count == 0) {
    expected = placeholders.count == 0 ? template_error::no_placeholder : template_error::no_signature;
  } else if (signatures.first < slot_to_signature) {
    expected = template_error::slot_misplaced;
  } else {
    const std::size_t slot = signatures.first - slot_to_signature;
    FUZZ_CHECK(info.slot_position == slot, what);
    if (!writable(data, size, wide, big, slot, marker_size)) {
      expected = template_error::slot_not_in_data;
    } else {
      FUZZ_CHECK(slot + marker_size <= size, "a writable segment runs past the end of the file");
      FUZZ_CHECK(info.bundle_offset == load_le(data + slot + bundle_offset_position, bundle_offset_size),
                 what);
      const std::string_view slot_bytes = bytes.substr(slot, binding_slot_size);
      if (placeholders.count == 0) {
        const std::size_t nul = slot_bytes.find('\0');
        const bool clean = nul != std::string_view::npos &&
                           slot_bytes.find_first_not_of('\0', nul) == std::string_view::npos;
        if (nul == 0 || !clean) {
          expected = template_error::no_placeholder;
        } else {
          expected = template_error::already_bound;
          bound = slot_bytes.substr(0, nul);
        }
      } else if (placeholders.first != slot) {
        expected = template_error::slot_misplaced;
      } else if (slot_bytes.find_first_not_of('\0', placeholder_size) != std::string_view::npos) {
        expected = template_error::slot_not_clean;
      } else if (info.bundle_offset != 0) {
        expected = template_error::offset_not_zero;
      }
    }
  }
  FUZZ_CHECK(info.error == expected, what + "; expected " + describe(expected));
  FUZZ_CHECK(info.bound_name == bound, what);
  FUZZ_CHECK(
      is_launcher(info) == (expected == template_error::none || expected == template_error::already_bound),
      what);
  if (info.error == template_error::none) {
    FUZZ_CHECK(info.placeholder_count == 1 && info.signature_count == 1 &&
                   info.placeholder_position == info.slot_position &&
                   info.signature_position == info.slot_position + slot_to_signature &&
                   info.bundle_offset == 0 &&
                   image.compare(info.slot_position, placeholder_size, placeholder_text()) == 0,
               what);
  }
}

bool model_name_fits(std::string_view name) {
  return !name.empty() && name.size() <= max_bound_name && name.find('\0') == std::string_view::npos &&
         name.front() != '/' && name.find(placeholder_text()) == std::string_view::npos &&
         name.find(signature_text()) == std::string_view::npos;
}

// Patches an accepted template and reads the copy back.
void check_patch(const std::vector<unsigned char>& original, const template_info& info, std::string_view name,
                 std::uint64_t offset) {
  const bool fits_alone = model_name_fits(name);
  FUZZ_CHECK((check_name(name) == name_error::none) == fits_alone, "check_name(\"" + escaped(name) + "\")");
  // In the slot, a name that fits on its own may still complete a marker with the bytes before
  // the slot; such a name must be refused, and only such a one.
  bool fits = fits_alone;
  if (fits_alone) {
    std::vector<unsigned char> trial = original;
    std::memcpy(trial.data() + info.slot_position, name.data(), name.size());
    std::memset(trial.data() + info.slot_position + name.size(), 0, binding_slot_size - name.size());
    // The copy must read back as bound to the name; whether it does was checked against a plain
    // scan for the inspection itself above.
    const template_info trial_info = inspect_template(trial.data(), trial.size());
    fits = trial_info.error == template_error::already_bound && trial_info.bound_name == name;
    FUZZ_CHECK((check_name_in_slot(original.data(), original.size(), info.slot_position, name) ==
                name_error::none) == fits,
               "check_name_in_slot(\"" + escaped(name) + "\")");
  }
  std::vector<unsigned char> copy = original;
  const bool patched = patch_slot(copy.data(), copy.size(), info.slot_position, name, offset);
  FUZZ_CHECK(patched == fits,
             "patch_slot with \"" + escaped(name) + "\" gave " + (patched ? "true" : "false"));
  if (!patched) {
    FUZZ_CHECK(copy == original, "a refused patch with \"" + escaped(name) + "\" wrote bytes");
    return;
  }

  const std::size_t slot = info.slot_position;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    unsigned char expected = original[i];
    if (i >= slot && i < slot + binding_slot_size) {
      expected = i - slot < name.size() ? static_cast<unsigned char>(name[i - slot]) : 0;
    } else if (i >= slot + bundle_offset_position && i < slot + slot_to_signature) {
      expected = static_cast<unsigned char>(offset >> (8 * (i - slot - bundle_offset_position)));
    }
    FUZZ_CHECK(copy[i] == expected,
               "patching \"" + escaped(name) + "\" left byte " + std::to_string(i) + " wrong");
  }
  FUZZ_CHECK(
      !first_unexpected_byte(original.data(), copy.data(), copy.size(), slot, name, offset).has_value(),
      "first_unexpected_byte finds a fault in a correct copy bound to \"" + escaped(name) + "\"");

  const template_info back = inspect_template(copy.data(), copy.size());
  check_report(copy.data(), copy.size(), back);
  FUZZ_CHECK(back.error == template_error::already_bound && back.bound_name == name &&
                 back.bundle_offset == offset && back.slot_position == slot,
             "bound to \"" + escaped(name) + "\" at offset " + std::to_string(offset) +
                 ", the copy reads back as " + describe_info(back));

  // Any single byte of the slot or offset that differs from what was meant is caught.
  std::vector<unsigned char> damaged = copy;
  const std::size_t at = slot + (offset % slot_to_signature);
  damaged[at] ^= 0x01;
  const auto fault =
      first_unexpected_byte(original.data(), damaged.data(), damaged.size(), slot, name, offset);
  FUZZ_CHECK(fault.has_value() && *fault == at,
             "a damaged byte at " + std::to_string(at) + " went unnoticed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_report(data, size, inspect_template(data, size));

  if (size < 1) return 0;
  const std::size_t name_size = data[0];
  if (size < 1 + name_size + 8) return 0;
  const std::string_view name(reinterpret_cast<const char*>(data + 1), name_size);
  const std::uint64_t offset = load_le(data + 1 + name_size, 8);
  const std::vector<unsigned char> image(data + 1 + name_size + 8, data + size);

  const template_info info = inspect_template(image.data(), image.size());
  check_report(image.data(), image.size(), info);
  if (info.error != template_error::none) return 0;
  check_patch(image, info, name, offset);
  // A name the tool would refuse must not stop the accepted template from being bound.
  if (!model_name_fits(name)) check_patch(image, info, "app.dll", offset);
  return 0;
}
