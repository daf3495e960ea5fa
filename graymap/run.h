// What the start of a run gives the rest of the library: the name messages
// begin with, and the report of a failure, which every failure of the
// library ends in.
#ifndef GRAYMAP_RUN_H
#define GRAYMAP_RUN_H

#include <cstdarg>
#include <cstdio>

#include "graymap.h"

#if defined(__GNUC__)
#define GRAYMAP_PRINTF_ARGUMENTS(text, first) __attribute__((format(printf, text, first)))
#else
#define GRAYMAP_PRINTF_ARGUMENTS(text, first)
#endif

namespace graymap_internal {

// The name pgm_init found, else the one the program gives itself, else
// "graymap".
const char* program_name();

// A failure's message is made in the calling thread's own memory, kept
// from one failure to the next: "program: " and then each printf-style
// part added.
void start_failure_message();
void add_failure_text(const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(1, 2);
void add_failure_text_with(const char* format, va_list args);

// Records the failure, what pm_last_failure gives (the stream that
// stopped or null, its kind, the system's errno or 0), and hands the
// message to the calling thread's failure handler, or, where it has none
// or the handler returns, prints it on standard error and ends the run
// with status 1. The library's state must be whole when it is called, as
// it is between calls: the handler may leave by longjmp or a throw.
[[noreturn]] void report_failure(FILE* stream, pm_failure_kind kind, int error);

// A failure that stops no stream: the message, then its report.
[[noreturn]] void fail(pm_failure_kind kind, int error, const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(3, 4);

}  // namespace graymap_internal

#endif
