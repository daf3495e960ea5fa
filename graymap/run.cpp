// The start and end of a run: pgm_init, which takes the standard streams
// and the program's name and answers --version and --help; the usage
// report, every failure's message and the handler a program may set for
// them; what belongs to each thread (its handler, its failure, its rows);
// and the held output handed over as the process ends, however it ends.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "run.h"
#include "shared_words.h"
#include "stream.h"
#include "system_text.h"
#include "threads.h"

namespace graymap_internal {
namespace {

// A copy of the program's name as pgm_init found it.
char* invoked_name = nullptr;

// What the program says of itself, if it has said.
const pm_about* program_about = nullptr;

// Whether the process is already ending, where a failure must not call
// exit again, nor hand control back to the program (stream.h says how the
// two ends of a run meet). Any thread may end the process.
bool process_ending = false;

void end_of_process() {
    store_relaxed(process_ending, true);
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

// Most messages fit the room built into each thread's state; one naming a
// long path grows the thread's memory, which is kept for its next, so that
// a thread surviving any number of failures holds no more than its longest
// message. Where no memory can be had, the message is cut to fit.
constexpr std::size_t BUILT_IN_MESSAGE_ROOM = 512;

// What a thread has of the layer on the heap, had at its first row or
// long message and released as it ends: the rows handed out to it, in a
// list that is never freed before then, so that the rows stay reachable
// through exit, when leak checkers look for memory nothing holds; and its
// grown message room.
struct ThreadMemory {
    void** rows;
    std::size_t rows_held, rows_room;
    char* message;
    std::size_t message_room;
};

// What belongs to one thread: its handler and the context handed to it,
// its last failure and that failure's message, and its heap memory. A new
// thread starts with none of them: no handler, no failure, no rows.
struct ThreadState {
    pm_failure_handler* handler;
    void* context;
    pm_failure_report failure;
    char built_in_message[BUILT_IN_MESSAGE_ROOM];
    std::size_t message_length;
    ThreadMemory* memory;
};
// Zero at the start of every thread, with no constructor to run, so that
// it needs nothing of the C++ runtime.
thread_local ThreadState this_thread;

char* message_text(ThreadState& thread) {
    return thread.memory != nullptr && thread.memory->message != nullptr ? thread.memory->message
                                                                         : thread.built_in_message;
}

std::size_t message_room(const ThreadState& thread) {
    return thread.memory != nullptr && thread.memory->message != nullptr ? thread.memory->message_room
                                                                         : BUILT_IN_MESSAGE_ROOM;
}

// The thread's heap memory, had now if it has none; null where it cannot
// be had.
ThreadMemory* thread_memory() {
    if (this_thread.memory == nullptr) {
        auto* memory = static_cast<ThreadMemory*>(std::calloc(1, sizeof(ThreadMemory)));
        if (memory == nullptr) return nullptr;
        release_at_thread_end(memory);
        this_thread.memory = memory;
    }
    return this_thread.memory;
}

void start_message() {
    ThreadState& thread = this_thread;
    thread.message_length = 0;
    message_text(thread)[0] = '\0';
}

// The message is out; the rows written before the failure follow it, and
// nothing after them; every input is left where its reading stopped.
[[noreturn]] void end_failed_run() {
    streams_after_failure();
    if (load_relaxed(process_ending)) {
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
    if (failed) fail(PM_FAILURE_SYSTEM, errno, "error writing standard output: %s", std::strerror(errno));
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
    if (copy == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for the program's name");
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

void release_thread_memory(void* memory) {
    auto* thread = static_cast<ThreadMemory*>(memory);
    for (std::size_t i = 0; i < thread->rows_held; ++i) std::free(thread->rows[i]);
    std::free(thread->rows);
    std::free(thread->message);
    std::free(thread);
}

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
    ThreadState& thread = this_thread;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    const std::size_t needed = thread.message_length + static_cast<std::size_t>(length) + 1;
    if (needed > message_room(thread)) {
        ThreadMemory* memory = thread_memory();
        char* grown = memory != nullptr ? static_cast<char*>(std::realloc(memory->message, needed)) : nullptr;
        if (grown != nullptr) {
            if (memory->message == nullptr) std::memcpy(grown, thread.built_in_message, thread.message_length + 1);
            memory->message = grown;
            memory->message_room = needed;
        }
    }
    char* message = message_text(thread);
    std::vsnprintf(message + thread.message_length, message_room(thread) - thread.message_length, format, args);
    thread.message_length = std::strlen(message);
}

void report_failure(FILE* stream, pm_failure_kind kind, int error) {
    ThreadState& thread = this_thread;
    thread.failure = pm_failure_report{message_text(thread), stream, kind, error};
    if (thread.handler != nullptr && !load_relaxed(process_ending))
        thread.handler(thread.failure.message, thread.context);
    error_text("%s\n", thread.failure.message);
    end_failed_run();
}

void fail(pm_failure_kind kind, int error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    start_failure_message();
    add_failure_text_with(format, args);
    va_end(args);
    report_failure(nullptr, kind, error);
}

}  // namespace graymap_internal

using namespace graymap_internal;

void pm_set_about(const pm_about* about) { program_about = about; }

void pm_set_failure_handler(pm_failure_handler* handler, void* context) {
    this_thread.handler = handler;
    this_thread.context = context;
}

pm_failure_handler* pm_get_failure_handler(void** context) {
    if (context != nullptr) *context = this_thread.context;
    return this_thread.handler;
}

const pm_failure_report* pm_last_failure(void) {
    ThreadState& thread = this_thread;
    if (thread.failure.message == nullptr) thread.failure.message = message_text(thread);
    return &thread.failure;
}

int pm_version(void) { return GRAYMAP_VERSION_NUMBER; }

void pgm_init(int* argc, char* argv[]) {
    take_standard_streams();
    static bool ending_streams_at_exit = false;
    if (!ending_streams_at_exit) ending_streams_at_exit = std::atexit(end_of_process) == 0;
    use_utf8_arguments(*argc, argv);
    // The new name is had before the old goes, so that a failure to have
    // it names the program by the old.
    if (*argc > 0 && argv[0] != nullptr) {
        char* name = copy_of_program_name(argv[0]);
        std::free(invoked_name);
        invoked_name = name;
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
    report_failure(nullptr, PM_FAILURE_PROGRAM, 0);
}

void pm_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    start_failure_message();
    add_failure_text_with(format, args);
    va_end(args);
    report_failure(nullptr, PM_FAILURE_PROGRAM, 0);
}

void* pm_allocrow(int cols, int size) {
    if (cols <= 0 || size <= 0)
        fail(PM_FAILURE_INVALID, 0, "cannot allocate a row of %d items of %d bytes", cols, size);
    if (static_cast<std::size_t>(cols) > SIZE_MAX / static_cast<std::size_t>(size))
        fail(PM_FAILURE_INVALID, 0, "a row of %d items of %d bytes is too large for memory", cols, size);
    // The list has room for the row before the row is had, so that a
    // failure leaves neither a row nobody holds nor a list that lost one.
    ThreadMemory* thread = thread_memory();
    if (thread == nullptr)
        fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a row of %d items of %d bytes", cols, size);
    if (thread->rows_held == thread->rows_room) {
        const std::size_t room = thread->rows_room == 0 ? 8 : 2 * thread->rows_room;
        void* grown = std::realloc(thread->rows, room * sizeof *thread->rows);
        if (grown == nullptr)
            fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a row of %d items of %d bytes", cols, size);
        thread->rows = static_cast<void**>(grown);
        thread->rows_room = room;
    }
    void* row = std::malloc(static_cast<std::size_t>(cols) * size);
    if (row == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a row of %d items of %d bytes", cols, size);
    thread->rows[thread->rows_held++] = row;
    return row;
}

void pm_freerow(void* row) {
    if (row == nullptr) return;
    // The row most recently had is the likeliest to go first.
    ThreadMemory* thread = this_thread.memory;
    for (std::size_t i = thread != nullptr ? thread->rows_held : 0; i-- > 0;) {
        if (thread->rows[i] != row) continue;
        std::free(row);
        thread->rows[i] = thread->rows[--thread->rows_held];
        return;
    }
    fail(PM_FAILURE_INVALID, 0, "pm_freerow: the row was not handed out to this thread by pm_allocrow, or is freed");
}

void pm_freerows() {
    ThreadMemory* thread = this_thread.memory;
    if (thread == nullptr) return;
    for (std::size_t i = 0; i < thread->rows_held; ++i) std::free(thread->rows[i]);
    thread->rows_held = 0;
}
