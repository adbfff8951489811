#include "trace/trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/secure.h"

// A 32-bit machine's kernel has two clock calls: the classic one, whose 32-bit seconds run out in
// January 2038, and since Linux 5.1 the one with 64-bit seconds. glibc names the classic one
// SYS_clock_gettime, musl (whose time_t is 64 bits there) SYS_clock_gettime32. A 64-bit machine
// has only the classic call, with 64-bit seconds.
#if defined(SYS_clock_gettime)
constexpr long classic_clock_call = SYS_clock_gettime;
#else
constexpr long classic_clock_call = SYS_clock_gettime32;
#endif

namespace tarvin {
namespace {

constexpr int standard_error = 2;

std::int32_t trace_verbosity = 0;
// Lines are formatted whole and handed to the kernel in one write, so the trace output is a
// descriptor: unbuffered, as a trace file must be, and no line is ever split by a buffer.
int trace_output = standard_error;
// The one process-wide lock, not recursive. It is held only for a write or two, and only a
// resolver thread calling back through an error writer could ever contend for it, so a spin
// lock serves: it needs no initialisation, no C++ runtime support and no library symbol.
std::atomic_flag trace_lock = ATOMIC_FLAG_INIT;
thread_local error_writer thread_error_writer = nullptr;

class lock_guard {
 public:
  lock_guard() {
    while (trace_lock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~lock_guard() { trace_lock.clear(std::memory_order_release); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
};

// One formatted message, with room for the newline that ends its line. Short messages stay in
// the inline buffer; longer ones get exactly the heap block they need.
class formatted_line {
 public:
  formatted_line(const char* format, va_list args) TARVIN_PRINTF(2, 0) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(inline_, sizeof inline_, format, measure);
    va_end(measure);
    // The formatter can refuse (a text beyond INT_MAX, say): then there is no message at all.
    if (length < 0) return;
    length_ = static_cast<std::size_t>(length);
    if (length_ + 2 <= sizeof inline_) return;
    heap_ = static_cast<char*>(std::malloc(length_ + 2));
    if (heap_ == nullptr) {
      length_ = failed;
      return;
    }
    std::vsnprintf(heap_, length_ + 1, format, args);
  }
  ~formatted_line() { std::free(heap_); }
  formatted_line(const formatted_line&) = delete;
  formatted_line& operator=(const formatted_line&) = delete;

  bool ok() const { return length_ != failed; }
  // The message, NUL-terminated, without a newline.
  const char* text() const { return heap_ != nullptr ? heap_ : inline_; }

  // Writes the message and its newline in one write.
  void write_line(int fd) {
    if (!ok()) return;
    char* data = heap_ != nullptr ? heap_ : inline_;
    data[length_] = '\n';
    write_all(fd, data, length_ + 1);
    data[length_] = '\0';
  }

 private:
  static constexpr std::size_t failed = static_cast<std::size_t>(-1);
  char inline_[512] = {};
  char* heap_ = nullptr;
  std::size_t length_ = failed;
};

void write_trace_line(const char* format, va_list args) TARVIN_PRINTF(1, 0);
void write_trace_line(const char* format, va_list args) {
  formatted_line line(format, args);
  const lock_guard guard;
  line.write_line(trace_output);
}

// Appends the decimal digits of value, at least width of them, padded with pad.
void append_number(std::string& text, long long value, int width, char pad) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  unsigned long long rest =
      negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) digits[count++] = '-';
  for (int i = count; i < width; ++i) text.push_back(pad);
  while (count > 0) text.push_back(digits[--count]);
}

// What fopen(path, "a") does: create if missing, keep what is there, append; not inherited,
// since the runtime starts the application's children from this process. But not through a
// symbolic link, which another user may have put at the path to aim the trace at a file of ours,
// and not into a FIFO or a device, which could hold the launch for ever: only a regular file will
// do. O_NONBLOCK keeps the open itself from waiting for a FIFO's reader; a regular file needs no
// such flag, so it is cleared again. standard_error when the file cannot be used.
int open_trace_file(const char* path) {
  const int file = open_path(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (file < 0) return standard_error;
  if (is_regular_file(file) && make_blocking(file)) return file;
  close_fd(file);
  return standard_error;
}

// The clock through the system calls themselves: only a trace ever asks for the time, and a
// bound library function would cost every start a symbol lookup. Each call fills the kernel's
// own layout, whatever the C library makes of time_t.
int classic_clock(long long& seconds) {
  struct {
    long seconds;
    long nanoseconds;
  } now = {};
  if (syscall(classic_clock_call, CLOCK_REALTIME, &now) != 0) return -1;
  seconds = now.seconds;
  return 0;
}

#ifdef SYS_clock_gettime64
int wide_clock(long long& seconds) {
  struct {
    std::int64_t seconds;
    std::int64_t nanoseconds;
  } now = {};
  if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now) != 0) return -1;
  seconds = now.seconds;
  return 0;
}
constexpr clock_reader wide_clock_reader = wide_clock;
#else
constexpr clock_reader wide_clock_reader = nullptr;
#endif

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
  bool file_ignored = false;
  {
    const lock_guard guard;
    trace_output = standard_error;
    if (read_env("KESTRO_TRACEFILE", file_name)) {
      // A privileged copy would otherwise create or extend, with its own rights, any file its
      // caller names.
      if (secure_execution()) {
        file_ignored = true;
      } else {
        trace_output = open_trace_file(file_name.c_str());
        open_failed = trace_output == standard_error;
      }
    }
    std::string verbosity;
    trace_verbosity = read_env("KESTRO_TRACE_VERBOSITY", verbosity) ? parse_decimal(verbosity.c_str()) : 4;
  }
  // Both take the lock themselves, and the lock is not recursive.
  if (file_ignored) trace_ignored_variable("KESTRO_TRACEFILE");
  if (open_failed) trace_error("Unable to open KESTRO_TRACEFILE=%s for writing", file_name.c_str());
  return true;
}

bool trace_is_enabled() { return trace_verbosity != 0; }

bool trace_info_enabled() { return trace_verbosity >= 3; }

void trace_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatted_line message(format, args);
  va_end(args);

  const lock_guard guard;
  const error_writer writer = thread_error_writer;
  if (writer != nullptr) {
    if (message.ok()) writer(message.text());
  } else {
    message.write_line(standard_error);
  }
  // A trace file, or a writer that took the message away from standard error, gets a copy, so
  // that the trace tells the whole story.
  if (trace_verbosity != 0 && (trace_output != standard_error || writer != nullptr))
    message.write_line(trace_output);
}

void trace_ignored_variable(const char* name) {
  trace_verbose("Ignoring environment variable %s: the process runs in secure-execution mode.", name);
}

void trace_flush() {
  const lock_guard guard;
  // The launcher's own lines are written unbuffered; what may still sit in a buffer is what the
  // resolver wrote through the C library's streams, which this flushes, all of them.
  std::fflush(nullptr);
}

error_writer install_error_writer(error_writer writer) {
  const error_writer previous = thread_error_writer;
  thread_error_writer = writer;
  return previous;
}

error_writer current_error_writer() { return thread_error_writer; }

long long clock_seconds(clock_reader wide, clock_reader classic) {
  long long seconds = 0;
  if (wide != nullptr) {
    if (wide(seconds) == 0) return seconds;
    // Only a kernel without the call falls back: any other failure would fail the classic
    // call as well, and its seconds would be wrong after 2038 besides.
    if (errno != ENOSYS) return 0;
  }
  if (classic(seconds) != 0) return 0;
  return seconds;
}

std::string current_time_text() { return time_text(clock_seconds(wide_clock_reader, classic_clock)); }

std::string time_text(long long now) {
  // strftime("%c %Z") of gmtime() in the C locale, "Thu Dec 31 05:29:13 2026 GMT", worked out
  // directly: the launcher never changes the locale, so the C locale's names are the only ones.
  static constexpr char day_names[] = "SunMonTueWedThuFriSat";
  static constexpr char month_names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // One division of the 64-bit count, and an unsigned one: a 32-bit target then links none of the
  // compiler's signed 64-bit division routines, some 1,200 bytes of an i386 template. The day
  // count that follows fits a long for any date within 5 million years of 1970.
  const bool before = now < 0;
  const unsigned long long magnitude =
      before ? 0ull - static_cast<unsigned long long>(now) : static_cast<unsigned long long>(now);
  long days = static_cast<long>(magnitude / 86400);
  long seconds = static_cast<long>(magnitude % 86400);
  if (before) {
    days = -days;
    if (seconds != 0) {
      seconds = 86400 - seconds;
      --days;
    }
  }
  const long weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  // Civil date from a day count (days since 1970-01-01), in the proleptic Gregorian calendar.
  const long shifted = days + 719468;
  const long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const long day_of_era = shifted - era * 146097;
  const long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  const long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long month = month_index < 10 ? month_index + 3 : month_index - 9;
  const long long year = year_of_era + static_cast<long long>(era) * 400 + (month <= 2 ? 1 : 0);

  std::string text;
  text.append(day_names + 3 * weekday, 3);
  text.push_back(' ');
  text.append(month_names + 3 * (month - 1), 3);
  text.push_back(' ');
  append_number(text, day, 2, ' ');
  text.push_back(' ');
  append_number(text, seconds / 3600, 2, '0');
  text.push_back(':');
  append_number(text, seconds / 60 % 60, 2, '0');
  text.push_back(':');
  append_number(text, seconds % 60, 2, '0');
  text.push_back(' ');
  append_number(text, year, 1, '0');
  text.append(" GMT");
  return text;
}

std::int32_t parse_decimal(const char* text) {
  // strtol(text, nullptr, 10) clamped to 32 bits: leading white space, an optional sign, then
  // digits up to the first non-digit; no digits give 0.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  constexpr long long limit = 2147483648LL;  // one past INT32_MAX, the magnitude of INT32_MIN
  long long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (magnitude < limit) magnitude = magnitude * 10 + (*text - '0');
  if (negative) return magnitude >= limit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
  return magnitude >= limit ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

}  // namespace tarvin
