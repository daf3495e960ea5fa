// The layer's reports: the usage report and every failure's message, and
// how a run ends, after a failure or with the process.
#include "reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "system_text.h"

namespace {

// The name messages begin with, a pointer and a length: as pgm_init found
// it, else the name the program gives itself.
const char* program_name = nullptr;
int program_name_length = 0;

// How the held output is handed over at the run's end, and whether the
// process is already ending, where a failure must not call exit again.
void (*hand_over_held_output)(bool at_failure) = nullptr;
bool process_ending = false;

void hand_over_at_exit() {
    process_ending = true;
    hand_over_held_output(false);
}

// Writes printf-style text on standard error.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void error_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
}

// The message is out; the rows written before the failure follow it, and
// nothing after them.
[[noreturn]] void end_failed_run() {
    if (hand_over_held_output != nullptr) hand_over_held_output(true);
    if (process_ending) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
#ifdef GRAYMAP_FAILURES_THROW
    throw pm_failure{};
#else
    std::exit(1);
#endif
}

void name_the_program() {
    if (program_name != nullptr) return;
    set_program_name(pm_program_about.name != nullptr ? pm_program_about.name : "graymap", -1);
}

}  // namespace

void set_program_name(const char* name, int length) {
    program_name = name;
    program_name_length = length >= 0 ? length : static_cast<int>(std::strlen(name));
}

const char* the_program_name(int* length) {
    name_the_program();
    *length = program_name_length;
    return program_name;
}

void at_run_end(void (*hand_over)(bool at_failure)) {
    if (hand_over_held_output == nullptr) std::atexit(hand_over_at_exit);
    hand_over_held_output = hand_over;
}

void pm_usage(const char* synopsis) {
    name_the_program();
    error_text("usage: %.*s %s\n", program_name_length, program_name, synopsis);
    end_failed_run();
}

void pm_error(const char* format, ...) {
    name_the_program();
    error_text("%.*s: ", program_name_length, program_name);
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
    error_text("\n");
    end_failed_run();
}
