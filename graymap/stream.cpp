// Each stream's record and its buffers, in three parts: the records, and
// which thread uses each; the buffers every byte in and out goes through;
// and many streams at once (the held output before a wait, after a failure
// and at the end of the process). How each kind of stream reads and writes
// is stream_kinds.cpp's. The same code runs on every C library: no FILE's
// insides are touched.
#include "stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shared_words.h"
#include "stream_kinds.h"
#include "threads.h"

namespace graymap_internal {

// --- The records ---

namespace {

// The records of every thread's streams, behind a lock held only to find,
// add or remove one. Each change counts in records_changed, so that a
// thread can tell whether the records it found last are still those of
// their streams.
ProcessLock records_lock = PROCESS_LOCK_INIT;
StreamRecord* records = nullptr;
unsigned records_changed = 0;

// The records the calling thread found last, which a filter's calls
// alternate between (its input and its output): valid while no record has
// been added or removed since. So a call finds its stream's record without
// the lock, and the row path takes none.
constexpr int RECENT_RECORDS = 2;
struct RecentRecords {
    unsigned changes;
    FILE* streams[RECENT_RECORDS];
    StreamRecord* records[RECENT_RECORDS];
};
thread_local RecentRecords recent;

void remember(StreamRecord* record, unsigned changes) {
    if (recent.changes != changes) recent = RecentRecords{changes, {}, {}};
    for (int i = RECENT_RECORDS - 1; i > 0; --i) {
        recent.streams[i] = recent.streams[i - 1];
        recent.records[i] = recent.records[i - 1];
    }
    recent.streams[0] = record->stream;
    recent.records[0] = record;
}

// What a record's user holds: 0 for no thread yet, a thread's own mark, or
// that mark plus one while the thread hands over the record's held output
// before a wait. A mark is the address of a thread-local int, so even.
thread_local int thread_mark;
std::uintptr_t this_thread_mark() { return reinterpret_cast<std::uintptr_t>(&thread_mark); }
constexpr std::uintptr_t HANDING_OVER = 1;

// The calling thread takes the record for its call: where another thread
// used it last, it becomes this thread's, once any hand-over of its output
// by that thread has ended.
void claim(StreamRecord& record) {
    const std::uintptr_t mark = this_thread_mark();
    std::uintptr_t user = load_acquire(record.user);
    while (user != mark) {
        if ((user & HANDING_OVER) != 0) {
            yield_to_other_threads();
            user = load_acquire(record.user);
        } else if (exchange_if(record.user, user, mark)) {
            break;
        }
    }
}

StreamRecord* find_in_list(FILE* stream) {
    StreamRecord* record = records;
    while (record != nullptr && record->stream != stream) record = record->next_record;
    return record;
}

// Under the lock.
void add_to_list(StreamRecord* record) {
    store_relaxed(record->user, this_thread_mark());
    record->next_record = records;
    records = record;
    add_release(records_changed, 1u);
}

void remove_from_list(StreamRecord& record) {
    StreamRecord** link = &records;
    while (*link != &record) link = &(*link)->next_record;
    *link = record.next_record;
    add_release(records_changed, 1u);
}

// What a stream is, for messages, where it has no name.
const char* stream_kind(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    return "stream";
}

// Inputs that may wait, read and open: while there is one, output is held
// in larger writes (output_capacity).
int waiting_inputs = 0;

}  // namespace

StreamRecord* new_record(FILE* stream, const StreamMoves& moves, int descriptor, const char* name) {
    const int saved = errno;
    auto* record = static_cast<StreamRecord*>(std::calloc(1, sizeof(StreamRecord)));
    if (record != nullptr && name != nullptr) {
        const std::size_t size = std::strlen(name) + 1;
        record->name = static_cast<char*>(std::malloc(size));
        if (record->name == nullptr) {
            std::free(record);
            record = nullptr;
        } else {
            std::memcpy(record->name, name, size);
        }
    }
    if (record != nullptr) {
        record->stream = stream;
        record->moves = &moves;
        record->descriptor = descriptor;
    }
    errno = saved;
    return record;
}

void free_record(StreamRecord* record) {
    if (record->input_memory != nullptr && record->moves->may_wait) add_relaxed(waiting_inputs, -1);
    std::free(record->name);
    std::free(record->input_memory);
    std::free(record->output_memory);
    std::free(record);
}

void add_own_record(StreamRecord* record) {
    take_lock(records_lock);
    StreamRecord* stale = find_in_list(record->stream);
    if (stale != nullptr) remove_from_list(*stale);
    add_to_list(record);
    release_lock(records_lock);
    if (stale != nullptr) free_record(stale);
}

void remove_record(StreamRecord& record) {
    take_lock(records_lock);
    remove_from_list(record);
    release_lock(records_lock);
    free_record(&record);
}

StreamRecord* find_record(FILE* stream) {
    const unsigned changes = load_acquire(records_changed);
    StreamRecord* record = nullptr;
    if (recent.changes == changes) {
        for (int i = 0; i < RECENT_RECORDS && record == nullptr; ++i)
            if (recent.streams[i] == stream) record = recent.records[i];
    }
    if (record == nullptr) {
        take_lock(records_lock);
        record = find_in_list(stream);
        const unsigned now = load_relaxed(records_changed);
        release_lock(records_lock);
        if (record == nullptr) return nullptr;
        remember(record, now);
    }
    claim(*record);
    return record;
}

StreamRecord& record_of(FILE* stream) {
    if (StreamRecord* record = find_record(stream)) {
        if (record->failure != Failure::NONE)
            fail_named(*record, "an earlier call on it failed: close it with pm_close");
        return *record;
    }
    int descriptor;
    const StreamMoves& moves = callers_stream_moves(stream, &descriptor);
    StreamRecord* record = new_record(stream, moves, descriptor, nullptr);
    if (record == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a stream's record");
    take_lock(records_lock);
    add_to_list(record);
    remember(record, load_relaxed(records_changed));
    release_lock(records_lock);
    return *record;
}

const char* stream_name(const StreamRecord& record) {
    return record.name != nullptr ? record.name : stream_kind(record.stream);
}

const char* stream_name(FILE* stream) {
    const StreamRecord* record = find_record(stream);
    return record != nullptr ? stream_name(*record) : stream_kind(stream);
}

ReadBound read_bound(const StreamRecord& record) { return record.moves->bound; }

bool reading_may_wait(const StreamRecord& record) { return record.moves->may_wait; }

void name_failure(const StreamRecord& record, const char* format, va_list args) {
    start_failure_message();
    add_failure_text("%s: ", stream_name(record));
    add_failure_text_with(format, args);
}

void stop_stream(StreamRecord& record, Failure why, int error) {
    if (why > record.failure) record.failure = why;
    report_failure(record.stream, why == Failure::SYSTEM ? PM_FAILURE_SYSTEM : PM_FAILURE_INVALID, error);
}

void fail_stream(StreamRecord& record, Failure why, int error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    start_failure_message();
    add_failure_text_with(format, args);
    va_end(args);
    stop_stream(record, why, error);
}

void fail_named(StreamRecord& record, const char* format, ...) {
    va_list args;
    va_start(args, format);
    name_failure(record, format, args);
    va_end(args);
    stop_stream(record, Failure::CALL, 0);
}

// --- The buffers ---

namespace {

// Every read lands at the same place, KEPT_ROOM into the buffer, with the
// bytes a reader kept (fewer than two) just before it: reads of a file then
// fill whole, aligned buffers at offsets that are multiples of their size,
// which the kernel copies page by page.
constexpr std::size_t KEPT_ROOM = 64;
constexpr std::size_t ALIGNMENT = 64;

unsigned char* allocate_buffer(std::size_t size) {
    auto* memory = static_cast<unsigned char*>(std::malloc(size + ALIGNMENT - 1));
    if (memory == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a stream's buffer");
    return memory;
}

unsigned char* aligned(unsigned char* memory) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    return memory + ((ALIGNMENT - address % ALIGNMENT) % ALIGNMENT);
}

unsigned char* input_landing(const StreamRecord& record) { return aligned(record.input_memory) + KEPT_ROOM; }

unsigned char* output_data(const StreamRecord& record) { return aligned(record.output_memory); }

void drop_input(StreamRecord& record) {
    if (record.input_memory != nullptr) record.bytes.next = record.bytes.end = input_landing(record);
}

// Hands the first length bytes held to the record's stream, and moves the
// rest to the buffer's start. A failing write empties the buffer first, so
// that nothing tries those bytes again, and returns false with errno set.
bool write_held_output(StreamRecord& record, std::size_t length) {
    if (length == 0) return true;
    const std::size_t rest = record.output_length - length;
    record.output_length = 0;
    unsigned char* data = output_data(record);
    if (!record.moves->write(record, data, length)) return false;
    std::memmove(data, data + length, rest);
    record.output_length = rest;
    return true;
}

[[noreturn]] void fail_writing(StreamRecord& record, int error) {
    fail_stream(record, Failure::SYSTEM, error, "error writing %s: %s", stream_name(record), std::strerror(error));
}

void write_output(StreamRecord& record, std::size_t length) {
    if (!write_held_output(record, length)) fail_writing(record, errno);
}

// Hands the held output of every stream whose last call this thread made
// to the system, before it waits for input; a failing write is reported.
void hand_over_own_output();

// How much output is held before it is written. Where an input may wait,
// every refill hands the output over, and a refill's worth of input makes a
// little more output than its own size: the whole buffer. Else as much as
// one refill, written whole: writes of a file then start at multiples of
// their size, and copy from memory still in the cache, which writes of the
// whole buffer were measured not to.
std::size_t output_capacity() { return load_relaxed(waiting_inputs) != 0 ? OUTPUT_BUFFER_SIZE : INPUT_BUFFER_SIZE; }

}  // namespace

InputBuffer& input_of(StreamRecord& record) {
    if (record.input_memory == nullptr) {
        record.input_memory = allocate_buffer(KEPT_ROOM + INPUT_BUFFER_SIZE);
        if (record.moves->may_wait) add_relaxed(waiting_inputs, 1);
        drop_input(record);
    }
    return record.bytes;
}

bool refill_input(StreamRecord& record, InputBuffer& buffer) {
    if (record.moves->may_wait) hand_over_own_output();
    if (record.ended) return false;
    unsigned char* landing = input_landing(record);
    const std::size_t kept = static_cast<std::size_t>(buffer.end - buffer.next);
    std::memmove(landing - kept, buffer.next, kept);
    std::size_t room = INPUT_BUFFER_SIZE;
    if (record.moves->bound != ReadBound::NONE) {
        const std::uint64_t left = record.must_come > kept ? record.must_come - kept : 1;
        if (left < room) room = static_cast<std::size_t>(left);
    }
    const std::size_t added = record.moves->read(record, landing, room);
    buffer.next = landing - kept;
    buffer.end = landing + added;
    record.ended = added == 0;
    return added != 0;
}

void give_back_input(StreamRecord& record) {
    const std::size_t held = static_cast<std::size_t>(record.bytes.end - record.bytes.next);
    if (held != 0 && record.moves->give_back(record, held)) drop_input(record);
}

unsigned char* output_room(StreamRecord& record, std::size_t* room) {
    if (record.output_memory == nullptr) record.output_memory = allocate_buffer(OUTPUT_BUFFER_SIZE + OUTPUT_SLACK);
    const std::size_t capacity = output_capacity();
    while (record.output_length >= capacity) write_output(record, capacity);
    *room = capacity - record.output_length;
    return output_data(record) + record.output_length;
}

void finish_output(StreamRecord& record) {
    if (!record.moves->holds_output) flush_output(record);
}

void flush_output(StreamRecord& record) { write_output(record, record.output_length); }

bool hand_over_output(StreamRecord& record) { return write_held_output(record, record.output_length); }

// --- Many streams at once ---

namespace {

// Each record whose user is this thread is marked as being handed over
// while its write is made, with the lock released: a thread that takes the
// stream meanwhile waits for the write, and none can remove the record.
// The lock is taken again to go on from it.
void hand_over_own_output() {
    const std::uintptr_t mark = this_thread_mark();
    take_lock(records_lock);
    for (StreamRecord* record = records; record != nullptr; record = record->next_record) {
        std::uintptr_t user = mark;
        if (load_relaxed(record->user) != mark || !exchange_if(record->user, user, mark | HANDING_OVER)) continue;
        if (record->output_length != 0) {
            release_lock(records_lock);
            const bool written = hand_over_output(*record);
            const int error = errno;
            store_release(record->user, mark);
            if (!written) fail_writing(*record, error);
            take_lock(records_lock);
        } else {
            store_release(record->user, mark);
        }
    }
    release_lock(records_lock);
}

}  // namespace

void streams_after_failure() {
    take_lock(records_lock);
    for (StreamRecord* record = records; record != nullptr; record = record->next_record) {
        if (record->output_length != 0) record->moves->write(*record, output_data(*record), record->output_length);
        record->output_length = 0;
        if (record->input_memory != nullptr) give_back_input(*record);
    }
    release_lock(records_lock);
}

// A failing write ends the run from here: the lock is given up first.
void streams_at_exit() {
    for (;;) {
        take_lock(records_lock);
        StreamRecord* record = records;
        while (record != nullptr && record->output_length == 0) record = record->next_record;
        release_lock(records_lock);
        if (record == nullptr) return;
        flush_output(*record);
    }
}

}  // namespace graymap_internal
