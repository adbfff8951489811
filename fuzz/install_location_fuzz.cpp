// read_install_location_file on files of arbitrary bytes. The location is the first line, byte
// for byte, without its newline and untrimmed; true exactly when that is not empty.
//
// A first line that holds a NUL is the one place where two readings of the rules part: read as
// the bytes of the line, the NUL and what follows it stay; read as pieces of at most 255 bytes
// appended as C strings, whatever follows a NUL inside a piece is dropped, its newline included,
// so reading runs on into the next line. Either outcome is accepted there, and nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "resolver/install_locations.h"

namespace {

using tarvin::fuzz::escaped;

constexpr std::size_t piece_size = 255;

std::string piecewise_location(std::string_view content) {
  std::string location;
  while (!content.empty()) {
    std::size_t length = std::min(content.size(), piece_size);
    const std::size_t nl = content.substr(0, length).find('\n');
    if (nl != std::string_view::npos) length = nl + 1;
    const std::string_view piece = content.substr(0, length);
    content.remove_prefix(length);
    location += piece.substr(0, piece.find('\0'));
    if (!location.empty() && location.back() == '\n') {
      location.pop_back();
      break;
    }
  }
  return location;
}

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

  const std::string_view first_line = content.substr(0, content.find('\n'));
  if (first_line.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(location == first_line, where);
  } else {
    const std::string pieces = piecewise_location(content);
    FUZZ_CHECK(location == first_line || location == pieces,
               where + ", expected the first line or, read in pieces, \"" + escaped(pieces) + "\"");
  }
  return 0;
}
