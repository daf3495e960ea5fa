// The layer's streams: opening and closing them, and the buffers of each
// record that every byte in and out goes through.
#include "streams.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "graymap.h"
#include "reports.h"
#include "system_text.h"

namespace {

// Every read lands at the same place, KEPT_ROOM into the buffer, with the
// bytes a reader kept (fewer than two) just before it: reads of a file then
// fill whole, aligned buffers at offsets that are multiples of their size,
// which the kernel copies page by page.
constexpr std::size_t KEPT_ROOM = 64;
constexpr std::size_t ALIGNMENT = 64;

unsigned char* allocate_buffer(std::size_t size) {
    auto* memory = static_cast<unsigned char*>(std::malloc(size + ALIGNMENT - 1));
    if (memory == nullptr) pm_error("out of memory for a stream's buffer");
    return memory;
}

unsigned char* aligned(unsigned char* memory) {
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    return memory + ((ALIGNMENT - address % ALIGNMENT) % ALIGNMENT);
}

unsigned char* input_landing(const StreamRecord& record) { return aligned(record.input_memory) + KEPT_ROOM; }

unsigned char* output_data(const StreamRecord& record) { return aligned(record.output_memory); }

std::size_t held_input(const StreamRecord& record) {
    return static_cast<std::size_t>(record.bytes.end - record.bytes.next);
}

void drop_input(StreamRecord& record) {
    if (record.input_memory != nullptr) record.bytes.next = record.bytes.end = input_landing(record);
}

// Moves the stream back by length bytes where it can be, leaving errno as
// it was. Only regular files and memory streams can.
void seek_back(const StreamRecord& record, std::size_t length) {
    const int saved = errno;
    if (!record.own) {
        std::fseek(record.stream, -static_cast<long>(length), SEEK_CUR);
    } else if (!record.may_wait) {
#ifdef _WIN32
        _lseeki64(record.descriptor, -static_cast<long long>(length), SEEK_CUR);
#else
        lseek(record.descriptor, -static_cast<off_t>(length), SEEK_CUR);
#endif
    }
    errno = saved;
}

// Reads up to room bytes into `into`: what the descriptor has at once, or
// what fread gathers. 0 at the end of the input or after a read error.
std::size_t read_some(StreamRecord& record, unsigned char* into, std::size_t room) {
    if (!record.own) {
        errno = 0;
        const std::size_t n = std::fread(into, 1, room, record.stream);
        if (n == 0 && std::ferror(record.stream)) record.error = errno != 0 ? errno : EIO;
        return n;
    }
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

// Hands the first length bytes held to the record's stream, and moves the
// rest to the buffer's start. A failing write ends the run, with the buffer
// emptied first, so that nothing tries those bytes again.
void write_output(StreamRecord& record, std::size_t length) {
    if (length == 0) return;
    const std::size_t rest = record.output_length - length;
    record.output_length = 0;
    unsigned char* data = output_data(record);
    if (std::fwrite(data, 1, length, record.stream) != length)
        pm_error("error writing %s: %s", stream_name(record), std::strerror(errno));
    std::memmove(data, data + length, rest);
    record.output_length = rest;
}

// Every stream's held output, handed over: before a wait for input, and at
// the end of the process. After a failure, whatever can be written is, and
// nothing more is reported.
void hand_over_all_output(bool at_failure) {
    for (StreamRecord* record = first_record(); record != nullptr; record = record->next_record) {
        if (record->output_length == 0) continue;
        if (!at_failure) {
            hand_over_output(*record);
            continue;
        }
        std::fwrite(output_data(*record), 1, record->output_length, record->stream);
        record->output_length = 0;
    }
}

// How much output is held before it is written. Where an input may wait,
// every refill hands the output over, and a refill's worth of input makes a
// little more output than its own size: the whole buffer. Else as much as
// one refill, written whole: writes of a file then start at multiples of
// their size, and copy from memory still in the cache, which writes of the
// whole buffer were measured not to.
std::size_t output_capacity() {
    for (const StreamRecord* record = first_record(); record != nullptr; record = record->next_record)
        if (record->input_memory != nullptr && record->may_wait) return OUTPUT_BUFFER_SIZE;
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

InputBuffer& input_of(StreamRecord& record) {
    if (record.input_memory == nullptr) {
        record.input_memory = allocate_buffer(KEPT_ROOM + INPUT_BUFFER_SIZE);
        drop_input(record);
    }
    return record.bytes;
}

bool refill_input(StreamRecord& record, InputBuffer& buffer) {
    if (record.may_wait) hand_over_all_output(false);
    if (record.ended) return false;
    unsigned char* landing = input_landing(record);
    const std::size_t kept = static_cast<std::size_t>(buffer.end - buffer.next);
    std::memmove(landing - kept, buffer.next, kept);
    std::size_t room = INPUT_BUFFER_SIZE;
    if (!record.own && record.may_take < room) room = record.may_take > 0 ? record.may_take : 1;
    const std::size_t added = read_some(record, landing, room);
    if (!record.own) record.may_take -= added < record.may_take ? added : record.may_take;
    buffer.next = landing - kept;
    buffer.end = landing + added;
    record.ended = added == 0;
    return added != 0;
}

void give_back_input(StreamRecord& record) {
    const std::size_t held = held_input(record);
    if (held == 0 || (record.own && record.may_wait)) return;
    if (!record.own && held == 1) {
        // One byte can always be pushed back, even into a pipe.
        std::ungetc(*record.bytes.next, record.stream);
    } else {
        seek_back(record, held);
    }
    drop_input(record);
}

void set_input_back(StreamRecord& record) {
    const std::size_t held = held_input(record);
    if (held == 0 || (record.own && record.may_wait)) return;
    seek_back(record, held);
    drop_input(record);
}

unsigned char* output_room(StreamRecord& record, std::size_t* room) {
    if (record.output_memory == nullptr) record.output_memory = allocate_buffer(OUTPUT_BUFFER_SIZE + OUTPUT_SLACK);
    const std::size_t capacity = output_capacity();
    while (record.output_length >= capacity) write_output(record, capacity);
    *room = capacity - record.output_length;
    return output_data(record) + record.output_length;
}

void finish_output(StreamRecord& record) {
    if (!record.own) hand_over_output(record);
}

void hand_over_output(StreamRecord& record) { write_output(record, record.output_length); }

void take_standard_streams() {
    // Before any input or output, as setvbuf requires.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    enlarge_pipe(fileno(stdin), INPUT_BUFFER_SIZE);
    enlarge_pipe(fileno(stdout), OUTPUT_BUFFER_SIZE);
    make_own_record(stdin, nullptr, fileno(stdin));
    make_own_record(stdout, nullptr, fileno(stdout));
    at_run_end(hand_over_all_output);
}

FILE* pm_openr(const char* name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    FILE* stream = open_for_reading(name);
    if (stream == nullptr) pm_error("%s: %s", name, std::strerror(errno));
    std::setvbuf(stream, nullptr, _IONBF, 0);
    // Opening a directory for reading succeeds on some systems; reading it
    // would then fail with a less helpful message.
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) pm_error("%s: %s", name, std::strerror(EISDIR));
    make_own_record(stream, name, fileno(stream));
    return stream;
}

void pm_close(FILE* stream) {
    // What the layer holds goes first; a write failing here leaves the
    // record, and the stream open, to the caller of a build whose failures
    // throw. Then the record goes, its name kept for the messages below.
    char* name_copy = nullptr;
    if (StreamRecord* record = find_record(stream)) {
        set_input_back(*record);
        hand_over_output(*record);
        name_copy = record->name;
        record->name = nullptr;
        remove_record(*record);
    }
    const char* name = name_copy != nullptr ? name_copy : stream_kind(stream);
    // fclose flushes a caller's output stream first; an earlier failed
    // write leaves the error flag set even when the last flush succeeds.
    const bool failed_before = std::ferror(stream) != 0;
    errno = 0;
    if (std::fclose(stream) != 0) pm_error("error closing %s: %s", name, std::strerror(errno != 0 ? errno : EIO));
    if (failed_before) pm_error("error closing %s: an earlier write to it failed", name);
    std::free(name_copy);
}

void pm_flush(FILE* stream) {
    StreamRecord* record = find_record(stream);
    if (record != nullptr) hand_over_output(*record);
    if (std::fflush(stream) != 0)
        pm_error("error writing %s: %s", record != nullptr ? stream_name(*record) : stream_kind(stream),
                 std::strerror(errno));
}
