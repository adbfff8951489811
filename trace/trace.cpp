#include "trace/trace.h"

#include <pthread.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/env.h"

namespace tarvin {
namespace {

std::int32_t trace_verbosity = 0;
std::FILE* trace_output = stderr;
// A plain pthread mutex needs no constructor and no C++ runtime support, and is usable from
// static initialisation onwards.
pthread_mutex_t trace_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local error_writer thread_error_writer = nullptr;

class lock_guard {
 public:
  lock_guard() { pthread_mutex_lock(&trace_lock); }
  ~lock_guard() { pthread_mutex_unlock(&trace_lock); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
};

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

void write_line(std::FILE* stream, const char* format, va_list args) TARVIN_PRINTF(2, 0);
void write_line(std::FILE* stream, const char* format, va_list args) {
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
}

void write_trace_line(const char* format, va_list args) TARVIN_PRINTF(1, 0);
void write_trace_line(const char* format, va_list args) {
  const lock_guard guard;
  write_line(trace_output, format, args);
}

}  // namespace

// Below its threshold a levelled call costs one comparison: no lock, no formatting.
#define TARVIN_LEVELLED(name, threshold)       \
  void name(const char* format, ...) {         \
    if (trace_verbosity < (threshold)) return; \
    va_list args;                              \
    va_start(args, format);                    \
    write_trace_line(format, args);            \
    va_end(args);                              \
  }

TARVIN_LEVELLED(trace_warning, 2)
TARVIN_LEVELLED(trace_info, 3)
TARVIN_LEVELLED(trace_verbose, 4)

#undef TARVIN_LEVELLED

void trace_setup() {
  std::string value;
  if (!read_env("KESTRO_TRACE", value)) return;
  if (parse_decimal(value.c_str()) < 1) return;
  if (!trace_enable()) return;
  trace_info("Tracing enabled @ %s", current_time_text().c_str());
}

bool trace_enable() {
  if (trace_verbosity != 0) return false;
  std::string file_name;
  bool open_failed = false;
  {
    const lock_guard guard;
    trace_output = stderr;
    if (read_env("KESTRO_TRACEFILE", file_name)) {
      std::FILE* file = std::fopen(file_name.c_str(), "a");
      if (file != nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
        trace_output = file;
      } else {
        open_failed = true;
      }
    }
    std::string verbosity;
    trace_verbosity = read_env("KESTRO_TRACE_VERBOSITY", verbosity) ? parse_decimal(verbosity.c_str()) : 4;
  }
  // trace_error takes the lock itself, and the lock is not recursive.
  if (open_failed) trace_error("Unable to open KESTRO_TRACEFILE=%s for writing", file_name.c_str());
  return true;
}

bool trace_is_enabled() { return trace_verbosity != 0; }

void trace_error(const char* format, ...) {
  const lock_guard guard;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);

  const error_writer writer = thread_error_writer;
  if (length >= 0) {
    const auto size = static_cast<std::size_t>(length) + 1;
    const std::unique_ptr<char, free_deleter> buffer(static_cast<char*>(std::calloc(size, 1)));
    if (buffer) {
      va_list format_args;
      va_copy(format_args, args);
      std::vsnprintf(buffer.get(), size, format, format_args);
      va_end(format_args);
      if (writer != nullptr) {
        writer(buffer.get());
      } else {
        std::fputs(buffer.get(), stderr);
        std::fputc('\n', stderr);
      }
    }
  }

  if (trace_verbosity != 0 && (trace_output != stderr || writer != nullptr)) {
    va_list copy_args;
    va_copy(copy_args, args);
    write_line(trace_output, format, copy_args);
    va_end(copy_args);
  }
  va_end(args);
}

void trace_flush() {
  const lock_guard guard;
  std::fflush(trace_output);
  std::fflush(stderr);
  std::fflush(stdout);
}

error_writer install_error_writer(error_writer writer) {
  const error_writer previous = thread_error_writer;
  thread_error_writer = writer;
  return previous;
}

error_writer current_error_writer() { return thread_error_writer; }

std::string current_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm broken_down{};
  char text[100] = {};
  // The C locale's "%c" spells the year in full; the warning is about other locales.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  if (gmtime_r(&now, &broken_down) != nullptr) std::strftime(text, sizeof text, "%c %Z", &broken_down);
#pragma GCC diagnostic pop
  return text;
}

std::int32_t parse_decimal(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace tarvin
