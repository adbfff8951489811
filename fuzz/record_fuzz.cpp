// The launcher's reading of a publisher's record (copy/record.h) on arbitrary bytes, against
// tarvin-bind's reading of the same record: both must find the same policy (whether one is
// recorded, its places, its runtime directory) and the same bundle length, whatever a damaged or
// hand-made copy holds. The input is the record's body, the bytes after its signature (shorter
// inputs are padded with zeros, longer ones cut). Besides: the runtime directory never runs into
// the body's last byte and holds no NUL, and the policy's places, written out as the words of
// --search, read back as the same places.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "copy/record.h"
#include "copy/slot_layout.h"
#include "fuzz/fuzz_check.h"
#include "tools/bind/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char record[tarvin::record_size] = {};
  std::memcpy(record, tarvin::record_signature, tarvin::record_signature_size);
  const std::size_t body_size = tarvin::record_size - tarvin::record_signature_size;
  std::memcpy(record + tarvin::record_signature_size, data, size < body_size ? size : body_size);
  const std::string where =
      "record body \"" + tarvin::fuzz::escaped(std::string(reinterpret_cast<const char*>(data), size)) + "\"";

  const tarvin::publisher_record read = tarvin::read_record(record + tarvin::record_signature_size);
  const tarvin::bind::record_contents contents = tarvin::bind::decode_record(record);
  const tarvin::search_policy bound = contents.policy();

  FUZZ_CHECK(read.policy.recorded == bound.recorded, where + ": a policy for one reader only");
  FUZZ_CHECK(read.policy.locations == bound.locations, where + ": places " +
                                                           std::to_string(read.policy.locations) + " and " +
                                                           std::to_string(bound.locations));
  FUZZ_CHECK(read.policy.runtime_dir == bound.runtime_dir,
             where + ": runtime directories \"" + tarvin::fuzz::escaped(read.policy.runtime_dir) +
                 "\" and \"" + tarvin::fuzz::escaped(bound.runtime_dir) + "\"");
  FUZZ_CHECK(read.bundle_length_recorded == contents.has(tarvin::record_has_bundle),
             where + ": a bundle length for one reader only");
  FUZZ_CHECK(!read.bundle_length_recorded || read.bundle_length == contents.bundle_length,
             where + ": bundle lengths " + std::to_string(read.bundle_length) + " and " +
                 std::to_string(contents.bundle_length));

  const std::string& dir = read.policy.runtime_dir;
  FUZZ_CHECK(dir.size() <= tarvin::max_runtime_dir && dir.find('\0') == std::string::npos,
             where + ": runtime directory of " + std::to_string(dir.size()) + " bytes");
  FUZZ_CHECK(dir.empty() || read.policy.allows(tarvin::search_runtime_dir),
             where + ": a runtime directory under a policy that never searches it");
  FUZZ_CHECK(read.policy.recorded || read.policy.is_default(), where + ": places without a policy");

  if (read.policy.locations != 0) {
    std::string why;
    const auto places = tarvin::bind::parse_search_list(tarvin::search_list_text(read.policy.locations), why);
    FUZZ_CHECK(places && *places == read.policy.locations,
               where + ": the words \"" + tarvin::search_list_text(read.policy.locations) +
                   "\" read back as " + (places ? std::to_string(*places) : why));
  }
  return 0;
}
