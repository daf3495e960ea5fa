// The start and end of a run: pgm_init, which takes the standard streams
// and the program's name and answers --version and --help; the usage
// report, every failure's message and the handler a program may set for
// them; the rows handed out for the run; and the held output handed over
// as the process ends, however it ends.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "run.h"
#include "stream.h"
#include "system_text.h"

namespace graymap_internal {
namespace {

// A copy of the program's name as pgm_init found it.
char* invoked_name = nullptr;

// What the program says of itself, if it has said.
const pm_about* program_about = nullptr;

// The program's handler of failures, if it has set one, and what it is
// handed with each message.
pm_failure_handler* failure_handler = nullptr;
void* failure_context = nullptr;

// Whether the process is already ending, where a failure must not call
// exit again, nor hand control back to the program (stream.h says how the
// two ends of a run meet).
bool process_ending = false;

void end_of_process() {
    process_ending = true;
    streams_at_exit();
}

// Writes printf-style text on standard error.
void error_text(const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(1, 2);
void error_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
}

// The message of the failure being reported. Most fit the room built in;
// one naming a long path grows it, and the memory is kept for the next, so
// that a program surviving any number of failures holds no more than its
// longest message. Where no memory can be had, the message is cut to fit.
constexpr std::size_t BUILT_IN_MESSAGE_ROOM = 512;
char built_in_message[BUILT_IN_MESSAGE_ROOM];
char* message = built_in_message;
std::size_t message_room = BUILT_IN_MESSAGE_ROOM, message_length = 0;

void start_message() {
    message_length = 0;
    message[0] = '\0';
}

// The message is out; the rows written before the failure follow it, and
// nothing after them; every input is left where its reading stopped.
[[noreturn]] void end_failed_run() {
    streams_after_failure();
    if (process_ending) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::exit(1);
}

// Prints --version's or --help's answer and ends the run with status 0, or
// with the reason the text could not be written.
[[noreturn]] void answer(const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(1, 2);
void answer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool failed = std::vprintf(format, args) < 0;
    va_end(args);
    if (failed) fail("error writing standard output: %s", std::strerror(errno));
    pm_close(stdout);
    std::exit(0);
}

// Where the last component of a path starts: after its last '/', and on
// Windows its last '/' or '\\'; elsewhere a backslash is a character of a
// name like any other.
bool separates_components(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The last component of argv[0], without ".exe" on Windows; null if it
// names nothing.
char* copy_of_program_name(const char* invoked) {
    const char* name = invoked;
    for (const char* p = invoked; *p != '\0'; ++p)
        if (separates_components(*p)) name = p + 1;
    std::size_t length = std::strlen(name);
#ifdef _WIN32
    // "edgeboost.exe" is named as "edgeboost", as everywhere else.
    if (length > 4 && _stricmp(name + length - 4, ".exe") == 0) length -= 4;
#endif
    if (length == 0) return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) fail("out of memory for the program's name");
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

// Every row handed out, in a list that is never freed, so that the rows
// stay reachable through exit, when leak checkers look for memory nothing
// holds.
void** rows_handed_out = nullptr;
std::size_t rows_held = 0, rows_room = 0;

}  // namespace

const char* program_name() {
    if (invoked_name != nullptr) return invoked_name;
    return program_about != nullptr && program_about->name != nullptr ? program_about->name : "graymap";
}

void start_failure_message() {
    start_message();
    add_failure_text("%s: ", program_name());
}

void add_failure_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    add_failure_text_with(format, args);
    va_end(args);
}

void add_failure_text_with(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    const std::size_t needed = message_length + static_cast<std::size_t>(length) + 1;
    if (needed > message_room) {
        char* grown = static_cast<char*>(std::realloc(message == built_in_message ? nullptr : message, needed));
        if (grown != nullptr) {
            if (message == built_in_message) std::memcpy(grown, built_in_message, message_length + 1);
            message = grown;
            message_room = needed;
        }
    }
    std::vsnprintf(message + message_length, message_room - message_length, format, args);
    message_length = std::strlen(message);
}

void report_failure() {
    if (failure_handler != nullptr && !process_ending) failure_handler(message, failure_context);
    error_text("%s\n", message);
    end_failed_run();
}

void fail_with(const char* format, va_list args) {
    start_failure_message();
    add_failure_text_with(format, args);
    report_failure();
}

void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_with(format, args);
}

}  // namespace graymap_internal

using namespace graymap_internal;

void pm_set_about(const pm_about* about) { program_about = about; }

void pm_set_failure_handler(pm_failure_handler* handler, void* context) {
    failure_handler = handler;
    failure_context = context;
}

int pm_version(void) { return GRAYMAP_VERSION_NUMBER; }

void pgm_init(int* argc, char* argv[]) {
    take_standard_streams();
    static bool ending_streams_at_exit = false;
    if (!ending_streams_at_exit) ending_streams_at_exit = std::atexit(end_of_process) == 0;
    use_utf8_arguments(*argc, argv);
    if (*argc > 0 && argv[0] != nullptr) {
        std::free(invoked_name);
        invoked_name = copy_of_program_name(argv[0]);
    }
    // The two requests that a run answers at once, and only in first place,
    // where the program has said what to answer.
    if (program_about == nullptr || *argc < 2) return;
    const pm_about& about = *program_about;
    if (std::strcmp(argv[1], "--version") == 0) answer("%s %s\n", about.name, about.version);
    if (std::strcmp(argv[1], "--help") == 0)
        answer("usage: %s %s\n%s", program_name(), about.synopsis, about.description);
}

void pm_usage(const char* synopsis) {
    start_message();
    add_failure_text("usage: %s %s", program_name(), synopsis);
    report_failure();
}

void pm_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_with(format, args);
}

void* pm_allocrow(int cols, int size) {
    if (cols <= 0 || size <= 0) fail("cannot allocate a row of %d items of %d bytes", cols, size);
    if (static_cast<std::size_t>(cols) > SIZE_MAX / static_cast<std::size_t>(size))
        fail("a row of %d items of %d bytes is too large for memory", cols, size);
    // The list has room for the row before the row is had, so that a
    // failure leaves neither a row nobody holds nor a list that lost one.
    if (rows_held == rows_room) {
        const std::size_t room = rows_room == 0 ? 8 : 2 * rows_room;
        void* grown = std::realloc(rows_handed_out, room * sizeof *rows_handed_out);
        if (grown == nullptr) fail("out of memory for a row of %d items of %d bytes", cols, size);
        rows_handed_out = static_cast<void**>(grown);
        rows_room = room;
    }
    void* row = std::malloc(static_cast<std::size_t>(cols) * size);
    if (row == nullptr) fail("out of memory for a row of %d items of %d bytes", cols, size);
    rows_handed_out[rows_held++] = row;
    return row;
}

void pm_freerows() {
    for (std::size_t i = 0; i < rows_held; ++i) std::free(rows_handed_out[i]);
    rows_held = 0;
}
