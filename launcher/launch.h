// The launch sequence: from the running copy to a call of the resolver library.
#pragma once

#include "product/status.h"

namespace tarvin {

// Resolves the copy's own path, reads its binding, finds and loads the resolver and hands the
// unchanged command line to the entry point that fits. Returns the entry point's result, or
// the status code of the step that failed (after its message).
status_code launch(int argc, const char** argv);

// Notes the secure-execution mode from envp (the array main received), then trace_setup, the
// invocation record when tracing is on, launch and a final flush.
status_code run_main(int argc, const char** argv, char** envp);

}  // namespace tarvin
