// Standard descriptors of the process.
#pragma once

namespace tarvin {

// Opens /dev/null on any of descriptors 0, 1 and 2 that the parent left closed. Otherwise the
// first file the launcher opens (the trace file) would become "standard error", and every
// error line would land in it twice while the resolver's own error output went there too.
void ensure_standard_descriptors();

}  // namespace tarvin
