#include "resolver/loader.h"

#include <dlfcn.h>

#include "resolver/library_file.h"
#include "trace/trace.h"

// The loader's dlsym itself. On a 32-bit machine musl's header sends dlsym to a wrapper that first
// looks for a 64-bit-time form of the name in the C library, one formatted with snprintf and
// looked up, some 2,500 instructions at every lookup; the resolver's entry points have no such
// form, so the wrapper could only ever end up where this does.
extern "C" void* loader_dlsym(void* handle, const char* name) __asm__("dlsym");

namespace tarvin {
namespace {

// dlerror may return null when the loader recorded no error; never hand null to "%s".
const char* loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}

}  // namespace

bool open_library(const std::string& path, void*& handle) {
  handle = nullptr;
  // Refused the way the loader refuses any other file it cannot load, before the loader sees it:
  // a FIFO or a device, which the loader's plain blocking open and read would wait on for good;
  // and what not every loader refuses by itself (musl's loads a library of another machine and
  // calls into it, or a program in place of a library), so every template says the same of them.
  const library_verdict verdict = judge_library_file(path);
  if (verdict != library_verdict::loadable && verdict != library_verdict::undecided) {
    trace_error("Failed to load %s, error: %s: %s", path.c_str(), path.c_str(),
                library_refusal_reason(verdict));
    return false;
  }
  handle = dlopen(path.c_str(), RTLD_LAZY);
  if (handle != nullptr) return true;
  trace_error("Failed to load %s, error: %s", path.c_str(), loader_error());
  return false;
}

void* find_symbol(void* handle, const char* name) {
  void* address = loader_dlsym(handle, name);
  // dlerror formats the loader's text when asked, some 2,700 instructions, so it is asked only
  // for a line that will be printed. An error left unread is dropped by the loader's next call.
  if (address == nullptr && trace_info_enabled())
    trace_info("Probed for and did not find library symbol %s, error: %s", name, loader_error());
  return address;
}

void close_library(void* handle) {
  if (dlclose(handle) != 0) trace_warning("Failed to unload library, error: %s", loader_error());
}

}  // namespace tarvin
