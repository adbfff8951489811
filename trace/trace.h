// Error output and the levelled diagnostic trace. Each message is one line: the formatted text
// and a newline, nothing else. Formats are always string literals, checked by the compiler;
// outside text only ever goes in as a "%s" argument.
#pragma once

#include <cstdint>
#include <string>

#define TARVIN_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))

namespace tarvin {

// Receives one complete error message, without a trailing newline.
using error_writer = void (*)(const char* message);

// Switches tracing on when KESTRO_TRACE is a number of 1 or more, then writes the
// "Tracing enabled @ <UTC time>" line at info level.
void trace_setup();

// Opens KESTRO_TRACEFILE (append, unbuffered) and takes the verbosity from
// KESTRO_TRACE_VERBOSITY (4 when unset). False when tracing was already on. In secure execution
// KESTRO_TRACEFILE is not opened: the trace stays on standard error, with a verbose line saying so.
bool trace_enable();

bool trace_is_enabled();
// True when trace_info lines are printed: tracing is on at verbosity 3 or more. A caller with
// several lines to print, or arguments to work out, asks first: a levelled call below its level
// still costs the variadic call, whose saving of the argument registers alone is a dozen or more
// instructions on 64-bit ARM.
bool trace_info_enabled();

// Always reaches the thread's error writer, else standard error; copied into the trace output
// too when that is a file, or when a writer took the message.
void trace_error(const char* format, ...) TARVIN_PRINTF(1, 2);
// Printed only when the verbosity is at least 2, 3 and 4 respectively.
void trace_warning(const char* format, ...) TARVIN_PRINTF(1, 2);
void trace_info(const char* format, ...) TARVIN_PRINTF(1, 2);
void trace_verbose(const char* format, ...) TARVIN_PRINTF(1, 2);

// The verbose line that says the variable name is set but ignored because the process runs in
// secure-execution mode.
void trace_ignored_variable(const char* name);

// Flushes the trace output, standard error and standard output, in that order.
void trace_flush();

// Sets the calling thread's writer (null: errors go to standard error); returns the old one.
error_writer install_error_writer(error_writer writer);
error_writer current_error_writer();

// The current UTC time, strftime "%c %Z" in the C locale: "Thu Dec 31 05:29:13 2026 GMT".
std::string current_time_text();

// A seconds count since 1970 (UTC) in current_time_text's form: 0 => "Thu Jan  1 00:00:00 1970
// GMT"; 2147483648 => "Tue Jan 19 03:14:08 2038 GMT".
std::string time_text(long long seconds);

// One clock call: stores the seconds of the real-time clock and returns 0, or returns -1 with
// errno set.
using clock_reader = int (*)(long long& seconds);

// The real-time clock's seconds from wide, the call with 64-bit seconds of a 32-bit machine (null
// on a 64-bit one, whose classic call has them), and from classic only when wide fails with ENOSYS
// (a kernel before Linux 5.1), so that a time after January 2038 comes out right wherever the
// kernel can tell it. 0 (1970) when the clock gives no time.
long long clock_seconds(clock_reader wide, clock_reader classic);

// strtol base 10, clamped to 32 bits: " 2" => 2; "1x" => 1; "abc" => 0; "99999999999" =>
// 2147483647.
std::int32_t parse_decimal(const char* text);

}  // namespace tarvin
