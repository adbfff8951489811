// The launcher's identity: program name, host version and the commit it was built from.
#pragma once

namespace tarvin {

inline constexpr char program_name[] = "tarvin";
inline constexpr char host_version[] = "6.0.16";

// 40 lowercase hexadecimal characters, fixed when the build was configured.
extern const char commit_id[];

}  // namespace tarvin
