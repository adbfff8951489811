#include "tools/bind/template.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "copy/slot_layout.h"
#include "product/identity.h"

namespace tarvin::bind {

namespace {

constexpr std::size_t placeholder_size = 2 * placeholder_half_size;
constexpr std::size_t marker_end = slot_to_signature + bundle_signature_size;

// The whole placeholder exists only here and in the template's slot; the launcher keeps it halved.
constexpr std::array<unsigned char, placeholder_size> make_placeholder() {
  std::array<unsigned char, placeholder_size> text{};
  for (std::size_t i = 0; i < placeholder_half_size; ++i) {
    text[i] = static_cast<unsigned char>(placeholder_first_half[i]);
    text[placeholder_half_size + i] = static_cast<unsigned char>(placeholder_second_half[i]);
  }
  return text;
}
constexpr std::array<unsigned char, placeholder_size> placeholder = make_placeholder();

// The what-string is "@(#)Version " VERSION " @Commit: " 40-hex NUL. The version is read rather than
// assumed so that show reports what the file says, even for a launcher of another release.
constexpr std::string_view what_version = "@(#)Version ";
constexpr std::string_view what_commit = " @Commit: ";
constexpr std::size_t max_version_size = 64;
static_assert(std::string_view(what_string_prefix).starts_with(what_version));
static_assert(std::string_view(what_string_prefix).ends_with(what_commit));

const unsigned char* find(const unsigned char* from, const unsigned char* end, const unsigned char* needle,
                          std::size_t needle_size) {
  if (from >= end) return nullptr;
  return static_cast<const unsigned char*>(
      memmem(from, static_cast<std::size_t>(end - from), needle, needle_size));
}

// Counts overlapping occurrences too: any second match, however placed, makes the slot ambiguous.
std::size_t count(const unsigned char* data, std::size_t size, const unsigned char* needle,
                  std::size_t needle_size, std::size_t& first) {
  std::size_t n = 0;
  const unsigned char* end = data + size;
  for (const unsigned char* hit = find(data, end, needle, needle_size); hit != nullptr;
       hit = find(hit + 1, end, needle, needle_size)) {
    if (n == 0) first = static_cast<std::size_t>(hit - data);
    ++n;
  }
  return n;
}

std::uint64_t load_offset(const unsigned char* p) {
  std::uint64_t value = 0;
  for (std::size_t i = bundle_offset_size; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

bool all_nul(const unsigned char* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// A bound slot holds a non-empty name, then only NULs through its last byte.
std::optional<std::string> bound_name_in(const unsigned char* slot) {
  const auto* nul = static_cast<const unsigned char*>(std::memchr(slot, 0, binding_slot_size));
  if (nul == nullptr || nul == slot) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(nul - slot);
  if (!all_nul(nul, binding_slot_size - length)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(slot), length);
}

bool is_version_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

bool is_commit_char(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Reads the first well-formed what-string; stray "@(#)Version " texts that do not continue as one
// are skipped.
void read_what_string(const unsigned char* data, std::size_t size, template_info& info) {
  const unsigned char* end = data + size;
  const auto* version_tag = reinterpret_cast<const unsigned char*>(what_version.data());
  for (const unsigned char* hit = find(data, end, version_tag, what_version.size()); hit != nullptr;
       hit = find(hit + 1, end, version_tag, what_version.size())) {
    const unsigned char* version = hit + what_version.size();
    const unsigned char* p = version;
    while (p < end && p - version < static_cast<std::ptrdiff_t>(max_version_size) && is_version_char(*p)) ++p;
    if (p == version) continue;
    const std::size_t rest = static_cast<std::size_t>(end - p);
    if (rest < what_commit.size() + commit_id_size + 1) continue;
    if (std::memcmp(p, what_commit.data(), what_commit.size()) != 0) continue;
    const unsigned char* commit = p + what_commit.size();
    if (!std::all_of(commit, commit + commit_id_size, is_commit_char) || commit[commit_id_size] != 0)
      continue;
    info.version.assign(reinterpret_cast<const char*>(version), static_cast<std::size_t>(p - version));
    info.commit.assign(reinterpret_cast<const char*>(commit), commit_id_size);
    return;
  }
}

template_error from(elf_error error) {
  switch (error) {
    case elf_error::none:
      return template_error::none;
    case elf_error::not_elf:
      return template_error::not_elf;
    case elf_error::truncated:
      return template_error::truncated;
    case elf_error::unknown_class:
      return template_error::unknown_elf_class;
    case elf_error::unknown_byte_order:
      return template_error::unknown_byte_order;
    case elf_error::not_executable:
      return template_error::not_executable;
    case elf_error::malformed:
      return template_error::malformed_elf;
  }
  return template_error::malformed_elf;
}

}  // namespace

const char* describe(template_error error) {
  switch (error) {
    case template_error::none:
      return "an unbound launcher template";
    case template_error::not_elf:
      return describe(elf_error::not_elf);
    case template_error::truncated:
      return describe(elf_error::truncated);
    case template_error::unknown_elf_class:
      return describe(elf_error::unknown_class);
    case template_error::unknown_byte_order:
      return describe(elf_error::unknown_byte_order);
    case template_error::not_executable:
      return describe(elf_error::not_executable);
    case template_error::malformed_elf:
      return describe(elf_error::malformed);
    case template_error::no_placeholder:
      return "no binding placeholder, and no bound name in the slot: not a launcher template";
    case template_error::several_placeholders:
      return "the binding placeholder occurs more than once, so the slot is ambiguous";
    case template_error::no_signature:
      return "no bundle signature: not a launcher template";
    case template_error::several_signatures:
      return "the bundle signature occurs more than once, so the marker is ambiguous";
    case template_error::slot_misplaced:
      return "the binding placeholder is not at the slot that the bundle marker implies";
    case template_error::slot_not_in_data:
      return "the binding slot is not in the launcher's writable loaded data";
    case template_error::slot_not_clean:
      return "the binding slot holds stray bytes after the placeholder";
    case template_error::offset_not_zero:
      return "the unbound template already records a bundle offset";
    case template_error::already_bound:
      return "already bound";
  }
  return "unknown template error";
}

template_info inspect_template(const unsigned char* data, std::size_t size) {
  template_info info;
  if (const elf_error e = read_elf(data, size, info.elf); e != elf_error::none) {
    info.error = from(e);
    return info;
  }
  const auto image = static_cast<std::size_t>(info.elf.image_end);
  read_what_string(data, image, info);

  info.placeholder_count =
      count(data, image, placeholder.data(), placeholder.size(), info.placeholder_position);
  info.signature_count = count(data, image, bundle_signature, bundle_signature_size, info.signature_position);
  info.record_count = count(data, image, record_signature, record_signature_size, info.record_position);
  if (info.placeholder_count > 1) {
    info.error = template_error::several_placeholders;
    return info;
  }
  if (info.signature_count > 1) {
    info.error = template_error::several_signatures;
    return info;
  }
  if (info.signature_count == 0) {
    info.error = info.placeholder_count == 0 ? template_error::no_placeholder : template_error::no_signature;
    return info;
  }
  if (info.signature_position < slot_to_signature) {
    info.error = template_error::slot_misplaced;
    return info;
  }
  info.slot_position = info.signature_position - slot_to_signature;
  if (!in_writable_segment(data, size, info.elf, info.slot_position, marker_end)) {
    info.error = template_error::slot_not_in_data;
    return info;
  }
  const unsigned char* slot = data + info.slot_position;
  info.bundle_offset = load_offset(slot + bundle_offset_position);

  if (info.placeholder_count == 0) {
    std::optional<std::string> name = bound_name_in(slot);
    if (!name) {
      info.error = template_error::no_placeholder;
      return info;
    }
    info.bound_name = std::move(*name);
    info.error = template_error::already_bound;
    return info;
  }
  if (info.placeholder_position != info.slot_position) {
    info.error = template_error::slot_misplaced;
    return info;
  }
  if (!all_nul(slot + placeholder_size, binding_slot_size - placeholder_size)) {
    info.error = template_error::slot_not_clean;
    return info;
  }
  if (info.bundle_offset != 0) {
    info.error = template_error::offset_not_zero;
    return info;
  }
  return info;
}

record_state record_state_of(const unsigned char* data, std::size_t size, const template_info& info) {
  if (info.record_count == 0) return record_state::absent;
  if (info.record_count > 1) return record_state::several;
  if (!in_writable_segment(data, size, info.elf, info.record_position, record_size))
    return record_state::not_in_data;
  return record_state::usable;
}

const char* describe(record_state state) {
  switch (state) {
    case record_state::absent:
      return "no publisher's record: a launcher older than the record, which records nothing";
    case record_state::usable:
      return "a publisher's record";
    case record_state::several:
      return "the publisher's record signature occurs more than once, so the record is ambiguous";
    case record_state::not_in_data:
      return "the publisher's record is not in the launcher's writable loaded data";
  }
  return "unknown record state";
}

name_error check_name(std::string_view name) {
  if (name.empty()) return name_error::empty;
  if (name.size() > max_bound_name) return name_error::too_long;
  if (name.find('\0') != std::string_view::npos) return name_error::holds_nul;
  if (name.front() == '/') return name_error::absolute;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t unused = 0;
  if (count(bytes, name.size(), placeholder.data(), placeholder.size(), unused) != 0)
    return name_error::holds_placeholder;
  if (count(bytes, name.size(), bundle_signature, bundle_signature_size, unused) != 0)
    return name_error::holds_signature;
  return name_error::none;
}

const char* describe(name_error error) {
  switch (error) {
    case name_error::none:
      return "a valid application name";
    case name_error::empty:
      return "the application name is empty";
    case name_error::too_long:
      return "the application name is longer than the slot's 1024 bytes";
    case name_error::holds_nul:
      return "the application name holds a NUL byte";
    case name_error::absolute:
      return "the application name is an absolute path; bind a name relative to the copy's directory, so "
             "that the "
             "application can move with it";
    case name_error::holds_placeholder:
      return "the application name holds the binding placeholder";
    case name_error::holds_signature:
      return "the application name holds the bundle signature";
    case name_error::forms_marker:
      return "the application name would form a binding marker with the bytes before the slot";
  }
  return "unknown name error";
}

namespace {

void write_slot(unsigned char* slot, std::string_view name, std::uint64_t offset) {
  std::memcpy(slot, name.data(), name.size());
  std::memset(slot + name.size(), 0, binding_slot_size - name.size());
  for (std::size_t i = 0; i < bundle_offset_size; ++i)
    slot[bundle_offset_position + i] = static_cast<unsigned char>(offset >> (8 * i));
}

}  // namespace

name_error check_name_in_slot(const unsigned char* data, std::size_t size, std::size_t slot_position,
                              std::string_view name) {
  if (const name_error e = check_name(name); e != name_error::none) return e;
  if (slot_position > size || size - slot_position < slot_to_signature) return name_error::none;
  std::vector<unsigned char> trial(data, data + size);
  write_slot(trial.data() + slot_position, name, 1);
  const template_info patched = inspect_template(trial.data(), trial.size());
  if (patched.error != template_error::already_bound || patched.bound_name != name)
    return name_error::forms_marker;
  return name_error::none;
}

bool patch_slot(unsigned char* data, std::size_t size, std::size_t slot_position, std::string_view name,
                std::uint64_t offset) {
  if (slot_position > size || size - slot_position < slot_to_signature) return false;
  if (check_name_in_slot(data, size, slot_position, name) != name_error::none) return false;
  write_slot(data + slot_position, name, offset);
  return true;
}

std::optional<std::size_t> first_unexpected_byte(const unsigned char* template_data,
                                                 const unsigned char* copy, std::size_t size,
                                                 std::size_t slot_position, std::string_view name,
                                                 std::uint64_t offset) {
  const std::size_t offset_position = slot_position + bundle_offset_position;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char expected = template_data[i];
    if (i >= slot_position && i - slot_position < binding_slot_size) {
      const std::size_t k = i - slot_position;
      expected = k < name.size() ? static_cast<unsigned char>(name[k]) : 0;
    } else if (i >= offset_position && i - offset_position < bundle_offset_size) {
      expected = static_cast<unsigned char>(offset >> (8 * (i - offset_position)));
    }
    if (copy[i] != expected) return i;
  }
  // A slot or offset field that runs past the end was not written at all.
  if (slot_position > size || size - slot_position < slot_to_signature) return size;
  return std::nullopt;
}

}  // namespace tarvin::bind
