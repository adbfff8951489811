// The architecture name and the machine's runtime identifier (os.release-arch), which names the
// machine in download links.
#pragma once

#include <string>

namespace tarvin {

// The target's architecture name: "arm", "arm64" or "x64".
const char* arch_name();

// VELMAR_RUNTIME_ID exactly as set, when set and not empty; otherwise the release file's
// os.release (or os, or .release) followed by "-" and the architecture name ("-arm"). When the
// release file yields nothing: "linux-arm" with use_fallback, "" without.
void machine_rid(std::string& out, bool use_fallback);

// The os.release part from /etc/os-release, quotes removed and some releases cut to their
// major part (rhel.8.4 => rhel.8, alpine.3.14.2 => alpine.3.14, rocky.8.5 => rocky.8); "" when
// the file is missing, unreadable, a FIFO or a device, or holds neither ID= nor VERSION_ID=. Only
// lines within the first config_read_limit bytes count.
std::string os_release_rid();
// The same for a release file at path.
std::string os_release_rid_from(const char* path);

// The text without any '"' or '\'' bytes: "\"20.04\"" => 20.04.
std::string remove_quotes(std::string text);

}  // namespace tarvin
