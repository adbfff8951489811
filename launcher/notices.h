// The notice that a newer runtime is needed.
#pragma once

namespace tarvin {

// Prints the three-line notice that a newer runtime is needed, ending with the download link.
void report_newer_runtime_needed();

}  // namespace tarvin
