// Each stream's record and its buffers, in three parts: the records, the
// buffers every byte in and out goes through, and every stream at once (the
// held output before a wait, after a failure and at the end of the
// process). How each kind of stream reads and writes is stream_kinds.cpp's.
// The same code runs on every C library: no FILE's insides are touched.
#include "stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stream_kinds.h"

namespace graymap_internal {

// --- The records ---

namespace {

// The layer's records, most recently used first. A program has a few
// streams at most, and uses one for many calls in a row, so the record
// wanted is nearly always the first.
StreamRecord* records = nullptr;

StreamRecord& add_record(StreamRecord* record) {
    record->next_record = records;
    records = record;
    return *record;
}

// What a stream is, for messages, where it has no name.
const char* stream_kind(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    return "stream";
}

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
    std::free(record->name);
    std::free(record->input_memory);
    std::free(record->output_memory);
    std::free(record);
}

void add_own_record(StreamRecord* record) {
    if (StreamRecord* stale = find_record(record->stream)) remove_record(*stale);
    add_record(record);
}

void remove_record(StreamRecord& record) {
    StreamRecord** link = &records;
    while (*link != &record) link = &(*link)->next_record;
    *link = record.next_record;
    free_record(&record);
}

StreamRecord* find_record(FILE* stream) {
    StreamRecord** link = &records;
    while (*link != nullptr && (*link)->stream != stream) link = &(*link)->next_record;
    StreamRecord* record = *link;
    if (record != nullptr && link != &records) {
        *link = record->next_record;
        record->next_record = records;
        records = record;
    }
    return record;
}

StreamRecord& record_of(FILE* stream) {
    if (StreamRecord* record = find_record(stream)) {
        if (record->failure != Failure::NONE)
            fail_stream(*record, record->failure, "%s: an earlier call on it failed: close it with pm_close",
                        stream_name(*record));
        return *record;
    }
    int descriptor;
    const StreamMoves& moves = callers_stream_moves(stream, &descriptor);
    StreamRecord* record = new_record(stream, moves, descriptor, nullptr);
    if (record == nullptr) fail("out of memory for a stream's record");
    return add_record(record);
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

namespace {

[[noreturn]] void fail_stream_after(StreamRecord& record, Failure why, const char* name, const char* format,
                                    va_list args) {
    if (why > record.failure) record.failure = why;
    start_failure_message();
    if (name != nullptr) add_failure_text("%s: ", name);
    add_failure_text_with(format, args);
    report_failure();
}

}  // namespace

void fail_stream_with(StreamRecord& record, Failure why, const char* format, va_list args) {
    fail_stream_after(record, why, nullptr, format, args);
}

void fail_named_stream_with(StreamRecord& record, Failure why, const char* format, va_list args) {
    fail_stream_after(record, why, stream_name(record), format, args);
}

void fail_stream(StreamRecord& record, Failure why, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_stream_with(record, why, format, args);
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
    if (memory == nullptr) fail("out of memory for a stream's buffer");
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

void write_output(StreamRecord& record, std::size_t length) {
    if (!write_held_output(record, length))
        fail_stream(record, Failure::SYSTEM, "error writing %s: %s", stream_name(record), std::strerror(errno));
}

// Hands every stream's held output to the system, before a wait for input
// and at the end of the process; a failing write is reported.
void flush_all_output();

// How much output is held before it is written. Where an input may wait,
// every refill hands the output over, and a refill's worth of input makes a
// little more output than its own size: the whole buffer. Else as much as
// one refill, written whole: writes of a file then start at multiples of
// their size, and copy from memory still in the cache, which writes of the
// whole buffer were measured not to.
std::size_t output_capacity() {
    for (const StreamRecord* record = records; record != nullptr; record = record->next_record)
        if (record->input_memory != nullptr && record->moves->may_wait) return OUTPUT_BUFFER_SIZE;
    return INPUT_BUFFER_SIZE;
}

}  // namespace

InputBuffer& input_of(StreamRecord& record) {
    if (record.input_memory == nullptr) {
        record.input_memory = allocate_buffer(KEPT_ROOM + INPUT_BUFFER_SIZE);
        drop_input(record);
    }
    return record.bytes;
}

bool refill_input(StreamRecord& record, InputBuffer& buffer) {
    if (record.moves->may_wait) flush_all_output();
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

// --- Every stream at once ---

namespace {

void flush_all_output() {
    for (StreamRecord* record = records; record != nullptr; record = record->next_record) flush_output(*record);
}

}  // namespace

void streams_after_failure() {
    for (StreamRecord* record = records; record != nullptr; record = record->next_record) {
        if (record->output_length != 0) record->moves->write(*record, output_data(*record), record->output_length);
        record->output_length = 0;
        if (record->input_memory != nullptr) give_back_input(*record);
    }
}

void streams_at_exit() { flush_all_output(); }

}  // namespace graymap_internal
