// read_install_location_file on files of arbitrary bytes, and what the search then makes of the
// location. The location is the first line, byte for byte, without its newline and untrimmed, up
// to its first NUL, and only when it is an absolute path (a relative one is refused, leaving the
// location empty); true exactly when it is not empty. The host/fxr folder the search probes
// below it holds no NUL, so every C call sees the whole path: /R\0junk\n gives /R and
// /R/host/fxr, never /R with host/fxr hidden behind the NUL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "resolver/install_locations.h"
#include "resolver/search.h"

namespace {

using tarvin::fuzz::escaped;

tarvin::fuzz::scratch_file& location_file() {
  static tarvin::fuzz::scratch_file file;
  return file;
}

// A file that does not exist: reported as absent, and the location is not touched.
void check_missing_file() {
  char directory[] = "/tmp/tarvin-fuzz-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  bool present = true;
  std::string location = "untouched";
  const bool found =
      tarvin::read_install_location_file(std::string(directory) + "/install_location", present, location);
  rmdir(directory);
  FUZZ_CHECK(!found && !present && location == "untouched",
             "a missing file gave location \"" + location + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_missing_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  location_file().rewrite(data, size);
  bool present = false;
  std::string location = "left over from before";
  const bool found = tarvin::read_install_location_file(location_file().path(), present, location);
  const std::string where = "file \"" + escaped(content) + "\" gave \"" + escaped(location) + "\"";

  FUZZ_CHECK(present, where + " and called the file absent");
  FUZZ_CHECK(found == !location.empty(), where + (found ? " and true" : " and false"));
  FUZZ_CHECK(location.find('\n') == std::string::npos, where);

  std::string_view expected = content.substr(0, content.find('\n'));
  expected = expected.substr(0, expected.find('\0'));
  if (!expected.starts_with('/')) expected = {};
  FUZZ_CHECK(location == expected, where + ", expected \"" + escaped(expected) + "\"");

  if (!found) return 0;
  const std::string fxr = tarvin::fxr_directory(location);
  const std::string where_fxr = where + ", whose host/fxr is \"" + escaped(fxr) + "\"";
  FUZZ_CHECK(std::strlen(fxr.c_str()) == fxr.size(), where_fxr + ": a C call sees only part of it");
  FUZZ_CHECK(fxr.compare(0, location.size(), location) == 0, where_fxr);
  const std::string_view tail = std::string_view(fxr).substr(location.size());
  FUZZ_CHECK(tail == (location.back() == '/' ? "host/fxr" : "/host/fxr"), where_fxr);
  return 0;
}
