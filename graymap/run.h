// What the start of a run gives the rest of the library: the name messages
// begin with, and the report of a failure, which every failure of the
// library ends in.
#ifndef GRAYMAP_RUN_H
#define GRAYMAP_RUN_H

#include <cstdarg>

#if defined(__GNUC__)
#define GRAYMAP_PRINTF_ARGUMENTS(text, first) __attribute__((format(printf, text, first)))
#else
#define GRAYMAP_PRINTF_ARGUMENTS(text, first)
#endif

namespace graymap_internal {

// The name pgm_init found, else the one the program gives itself, else
// "graymap".
const char* program_name();

// A failure's message is made in the library's own memory, kept from one
// failure to the next: "program: " and then each printf-style part added.
void start_failure_message();
void add_failure_text(const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(1, 2);
void add_failure_text_with(const char* format, va_list args);

// Hands the message to the program's failure handler, or, where it has
// none or the handler returns, prints it on standard error and ends the
// run with status 1. The library's state must be whole when it is called,
// as it is between calls: the handler may leave by longjmp or a throw.
[[noreturn]] void report_failure();

// A failure that concerns no stream: the message, then its report.
[[noreturn]] void fail(const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(1, 2);
[[noreturn]] void fail_with(const char* format, va_list args);

}  // namespace graymap_internal

#endif
