// The layer's streams: each one's record, the table of how its bytes move,
// the buffers every byte in and out goes through, and the public calls that
// open, close and flush streams. The same code runs on every C library: no
// FILE's insides are touched.
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system_text.h"

namespace graymap_internal {

// What differs between the kinds of stream, in one place.
struct StreamMoves {
    // Reads up to room bytes into `into`: what the stream has at once, or
    // what fread gathers. 0 at the end of the input or after a read error.
    std::size_t (*read)(StreamRecord& record, unsigned char* into, std::size_t room);
    // Writes all length bytes; false, with errno set, if that fails.
    bool (*write)(StreamRecord& record, const unsigned char* data, std::size_t length);
    // Gives back the held bytes of input, or says they must stay held.
    bool (*give_back)(StreamRecord& record, std::size_t held);
    ReadBound bound;
    bool holds_output;  // across calls, until the buffer fills or a wait
    bool may_wait;      // reading may wait for a producer
};

namespace {

// --- Reading and writing, each kind's way ---

std::size_t read_descriptor(StreamRecord& record, unsigned char* into, std::size_t room) {
    for (;;) {
#ifdef _WIN32
        const int n = _read(record.descriptor, into, static_cast<unsigned>(room));
#else
        const ssize_t n = read(record.descriptor, into, room);
#endif
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            record.error = errno;
            return 0;
        }
    }
}

// A call on a caller's stream interrupted by a signal sets its error flag;
// it is cleared to go on, unless it was set before the call.
bool interrupted(FILE* stream, bool failed_before) {
    if (failed_before || errno != EINTR || !std::ferror(stream)) return false;
    std::clearerr(stream);
    return true;
}

// fread that a signal interrupts returns what it gathered before, with the
// error flag set: the bytes are taken and the read goes on.
std::size_t read_with_fread(StreamRecord& record, unsigned char* into, std::size_t room) {
    for (;;) {
        const bool failed_before = std::ferror(record.stream) != 0;
        errno = 0;
        const std::size_t n = std::fread(into, 1, room, record.stream);
        if (!std::ferror(record.stream)) return n;
        const bool goes_on = interrupted(record.stream, failed_before);
        // Bytes gathered are taken; a failure other than a signal shows
        // again at the next read.
        if (n != 0) return n;
        if (!goes_on) {
            record.error = errno != 0 ? errno : EIO;
            return 0;
        }
    }
}

bool write_descriptor(StreamRecord& record, const unsigned char* data, std::size_t length) {
    while (length > 0) {
#ifdef _WIN32
        const int n = _write(record.descriptor, data, static_cast<unsigned>(length));
#else
        const ssize_t n = write(record.descriptor, data, length);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// A caller's stream that may wait (a pipe, a socket) takes the layer's bytes
// straight into its descriptor, after its own held bytes, since stdio drops
// what its buffer holds when a write there is interrupted by a signal.
bool flush_then_write_descriptor(StreamRecord& record, const unsigned char* data, std::size_t length) {
    for (;;) {
        const bool failed_before = std::ferror(record.stream) != 0;
        errno = 0;
        if (std::fflush(record.stream) == 0) break;
        if (!interrupted(record.stream, failed_before)) return false;
    }
    return write_descriptor(record, data, length);
}

bool write_with_fwrite(StreamRecord& record, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        const bool failed_before = std::ferror(record.stream) != 0;
        errno = 0;
        const std::size_t n = std::fwrite(data, 1, length, record.stream);
        data += n;
        length -= n;
        if (length > 0 && !interrupted(record.stream, failed_before)) {
            if (errno == 0) errno = EIO;
            return false;
        }
    }
    return true;
}

// Moves the stream back by length bytes, leaving errno as it was; where it
// cannot be moved (a stale record on a new stream), the bytes are dropped
// all the same, so that they are never served to another stream.
bool seek_descriptor_back(StreamRecord& record, std::size_t length) {
    const int saved = errno;
#ifdef _WIN32
    _lseeki64(record.descriptor, -static_cast<long long>(length), SEEK_CUR);
#else
    lseek(record.descriptor, -static_cast<off_t>(length), SEEK_CUR);
#endif
    errno = saved;
    return true;
}

bool keep_held_input(StreamRecord&, std::size_t) { return false; }

// One byte can always be pushed back, even into a pipe.
bool unget_one(StreamRecord& record, std::size_t held) {
    if (held != 1) return false;
    std::ungetc(*record.bytes.next, record.stream);
    return true;
}

// A stream with no position to set back (a caller's own stream without a
// seek) keeps what was read; one whose position lies nearer its start than
// that (a stale record on a new stream) has the bytes dropped.
bool unget_or_seek_back(StreamRecord& record, std::size_t held) {
    if (unget_one(record, held)) return true;
    const int saved = errno;
    const bool has_position = std::ftell(record.stream) >= 0;
    if (has_position) std::fseek(record.stream, -static_cast<long>(held), SEEK_CUR);
    errno = saved;
    return has_position;
}

// The four kinds of stream.
const StreamMoves OWN_FILE = {read_descriptor, write_descriptor, seek_descriptor_back, ReadBound::NONE, true, false};
const StreamMoves OWN_WAITING = {read_descriptor, write_descriptor, keep_held_input, ReadBound::IMAGE, true, true};
const StreamMoves CALLERS_FILE = {
    read_with_fread, write_with_fwrite, unget_or_seek_back, ReadBound::IMAGE, false, false};
const StreamMoves CALLERS_WAITING = {
    read_with_fread, flush_then_write_descriptor, unget_one, ReadBound::ROW, false, true};

// Whether reading the descriptor may wait for a producer: a pipe, a
// terminal or a socket may; a regular file, and a stream without a
// descriptor (a memory stream), do not.
bool may_wait(int descriptor) {
    struct stat info;
    return descriptor >= 0 && fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode);
}

// --- Records ---

// The layer's records, most recently used first. A program has a few
// streams at most, and uses one for many calls in a row, so the record
// wanted is nearly always the first.
StreamRecord* records = nullptr;

// Releases a record and what it holds.
void free_record(StreamRecord* record) {
    std::free(record->name);
    std::free(record->input_memory);
    std::free(record->output_memory);
    std::free(record);
}

void remove_record(StreamRecord& record) {
    StreamRecord** link = &records;
    while (*link != &record) link = &(*link)->next_record;
    *link = record.next_record;
    free_record(&record);
}

// A new record, not yet the layer's, with a copy of name if it is not
// null; null where memory cannot be had.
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

// Makes the record the layer's, first in its list.
StreamRecord& add_record(StreamRecord* record) {
    record->next_record = records;
    records = record;
    return *record;
}

// How the layer's own stream moves its bytes: a file is read ahead, and
// anything else is read no further than the image.
const StreamMoves& own_moves(int descriptor) { return may_wait(descriptor) ? OWN_WAITING : OWN_FILE; }

// A record for a stream the layer has just opened or taken, replacing any
// record left at the same address by a stream closed behind the layer's
// back.
void add_own_record(FILE* stream, StreamRecord* record) {
    if (StreamRecord* stale = find_record(stream)) remove_record(*stale);
    add_record(record);
}

const char* stream_kind(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    return "stream";
}

// --- Buffers ---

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

[[noreturn]] void fail_writing(StreamRecord& record) {
    fail_stream(record, Failure::SYSTEM, "error writing %s: %s", stream_name(record), std::strerror(errno));
}

void write_output(StreamRecord& record, std::size_t length) {
    if (!write_held_output(record, length)) fail_writing(record);
}

void flush_output(StreamRecord& record) { write_output(record, record.output_length); }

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

// A Linux pipe holds 64 KB unless told otherwise, a fraction of a buffer,
// so every buffer read or written would wake the process at the other end
// several times. A pipe as large as the buffer moves it at once, and in a
// pipeline that is most of the cost beyond the copying. Where the
// descriptor is no pipe, or the system refuses the size, nothing changes.
void enlarge_pipe(int descriptor, std::size_t size) {
#ifdef F_SETPIPE_SZ
    const int saved = errno;
    fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(size));
    errno = saved;
#else
    (void)descriptor;
    (void)size;
#endif
}

}  // namespace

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
    // A caller's stream has a descriptor only if it is backed by one;
    // fileno sets errno for a memory stream.
    const int saved = errno;
    const int descriptor = fileno(stream);
    errno = saved;
    StreamRecord* record = may_wait(descriptor) ? new_record(stream, CALLERS_WAITING, descriptor, nullptr)
                                                : new_record(stream, CALLERS_FILE, -1, nullptr);
    if (record == nullptr) fail("out of memory for a stream's record");
    return add_record(record);
}

const char* stream_name(const StreamRecord& record) {
    return record.name != nullptr ? record.name : stream_kind(record.stream);
}

ReadBound read_bound(const StreamRecord& record) { return record.moves->bound; }

bool reading_may_wait(const StreamRecord& record) { return record.moves->may_wait; }

InputBuffer& input_of(StreamRecord& record) {
    if (record.input_memory == nullptr) {
        record.input_memory = allocate_buffer(KEPT_ROOM + INPUT_BUFFER_SIZE);
        drop_input(record);
    }
    return record.bytes;
}

bool refill_input(StreamRecord& record, InputBuffer& buffer) {
    if (record.moves->may_wait) flush_all_output(false);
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

void flush_all_output(bool after_failure) {
    for (StreamRecord* record = records; record != nullptr; record = record->next_record) {
        if (record->output_length == 0) continue;
        if (!after_failure) {
            flush_output(*record);
            continue;
        }
        record->moves->write(*record, output_data(*record), record->output_length);
        record->output_length = 0;
    }
}

void give_back_all_input() {
    for (StreamRecord* record = records; record != nullptr; record = record->next_record)
        if (record->input_memory != nullptr) give_back_input(*record);
}

void fail_stream_with(StreamRecord& record, Failure why, const char* format, va_list args) {
    if (why > record.failure) record.failure = why;
    start_failure_message();
    add_failure_text_with(format, args);
    report_failure();
}

void fail_stream(StreamRecord& record, Failure why, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fail_stream_with(record, why, format, args);
}

void take_standard_streams() {
#ifdef _WIN32
    // Image bytes pass as they are, whatever the program's start-up did:
    // no CR added before an LF, no end of input at a 0x1A.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Before any input or output, as setvbuf requires.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    enlarge_pipe(fileno(stdin), INPUT_BUFFER_SIZE);
    enlarge_pipe(fileno(stdout), OUTPUT_BUFFER_SIZE);
    FILE* const standard[] = {stdin, stdout};
    for (FILE* stream : standard) {
        StreamRecord* record = new_record(stream, own_moves(fileno(stream)), fileno(stream), nullptr);
        if (record == nullptr) fail("out of memory for a stream's record");
        add_own_record(stream, record);
    }
}

}  // namespace graymap_internal

using namespace graymap_internal;

FILE* pm_openr(const char* name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    // The record is had first, so that a failure leaves nothing open.
    StreamRecord* record = new_record(nullptr, OWN_FILE, -1, name);
    if (record == nullptr) fail("out of memory for the name %s", name);
    // Opening a FIFO waits for its writer, and a signal may come meanwhile:
    // the open goes on, as reads and writes do.
    FILE* stream;
    do stream = open_for_reading(name);
    while (stream == nullptr && errno == EINTR);
    if (stream == nullptr) {
        const int reason = errno;
        free_record(record);
        fail("%s: %s", name, std::strerror(reason));
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    record->stream = stream;
    record->descriptor = fileno(stream);
    record->moves = &own_moves(record->descriptor);
    add_own_record(stream, record);
    return stream;
}

void pm_close(FILE* stream) {
    // What the layer holds goes first, and the record goes with it, the
    // stream's name kept for the message; the stream is closed whatever
    // fails, and then what failed is reported. A stream stopped by the
    // system's failure to read or write it has had that reported already.
    StreamRecord* record = find_record(stream);
    const bool reported = record != nullptr && record->failure == Failure::SYSTEM;
    int write_error = 0;
    char* name = nullptr;
    if (record != nullptr) {
        give_back_input(*record);
        if (!write_held_output(*record, record->output_length)) write_error = errno;
        name = record->name;
        record->name = nullptr;
        remove_record(*record);
    }
    // fclose flushes a caller's output stream first; an earlier failed
    // write leaves the error flag set even when the last flush succeeds.
    const bool failed_before = std::ferror(stream) != 0;
    errno = 0;
    const int close_error = std::fclose(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
    if (!reported && (write_error != 0 || close_error != 0 || failed_before)) {
        start_failure_message();
        add_failure_text(write_error != 0   ? "error writing %s: %s"
                         : close_error != 0 ? "error closing %s: %s"
                                            : "error closing %s: an earlier write to it failed",
                         name != nullptr ? name : stream_kind(stream),
                         std::strerror(write_error != 0 ? write_error : close_error));
        std::free(name);
        report_failure();
    }
    std::free(name);
}

void pm_flush(FILE* stream) {
    // A stopped stream fails here, as record_of finds it.
    StreamRecord* record = find_record(stream) != nullptr ? &record_of(stream) : nullptr;
    if (record != nullptr) flush_output(*record);
    for (;;) {
        const bool failed_before = std::ferror(stream) != 0;
        errno = 0;
        if (std::fflush(stream) == 0) return;
        if (!interrupted(stream, failed_before)) {
            const int reason = errno != 0 ? errno : EIO;
            if (record != nullptr)
                fail_stream(*record, Failure::SYSTEM, "error writing %s: %s", stream_name(*record),
                            std::strerror(reason));
            fail("error writing %s: %s", stream_kind(stream), std::strerror(reason));
        }
    }
}
