// The layer's streams: opening and closing them, the buffers that every
// byte in and out goes through, and their names in messages.
#include "streams.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "graymap.h"
#include "system_text.h"

namespace {

// The file pm_openr opened last, and the name it was opened by.
FILE* opened_stream = nullptr;
const char* opened_name = nullptr;

// Whether pgm_init handed standard input and output to the layer.
bool standard_streams_taken = false;

bool buffered_by_layer(FILE* stream) {
    return stream == opened_stream || (standard_streams_taken && (stream == stdin || stream == stdout));
}

struct Input {
    FILE* stream = nullptr;
    int descriptor = -1;  // where the layer's own streams are read; -1: with fread
    bool may_wait = false;  // no regular file: a refill may wait for a producer
    bool ended = false;
    int error = 0;
    InputBuffer bytes{};
};
Input input;
// Every read lands at the same place, KEPT_ROOM into the buffer, with the
// bytes a reader kept (fewer than two) just before it: reads of a file then
// fill whole, aligned buffers at offsets that are multiples of their size,
// which the kernel copies page by page.
constexpr std::size_t KEPT_ROOM = 64;
alignas(64) unsigned char input_data[KEPT_ROOM + INPUT_BUFFER_SIZE];
unsigned char* const input_landing = input_data + KEPT_ROOM;

struct Output {
    FILE* stream = nullptr;
    bool held = false;  // kept across calls, for standard output
    std::size_t length = 0;
};
Output output;
alignas(64) unsigned char output_data[OUTPUT_BUFFER_SIZE + OUTPUT_SLACK];

// How much output is held before it is written. Where the input may wait,
// every refill hands the output over, and a refill's worth of input makes a
// little more output than its own size: the whole buffer. Else as much as
// one refill, written whole: writes of a file then start at multiples of
// their size, and copy from memory still in the cache, which writes of the
// whole buffer were measured not to.
std::size_t output_capacity() {
    return input.stream != nullptr && input.may_wait ? OUTPUT_BUFFER_SIZE : INPUT_BUFFER_SIZE;
}

// Whether the descriptor is a regular file, leaving errno as it was; a
// stream without one (a memory stream) is none.
bool is_regular_file(int descriptor) {
    const int saved = errno;
    struct stat info;
    const bool regular = descriptor >= 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    errno = saved;
    return regular;
}

// Sets the bound input back by length bytes where it can be, leaving errno
// as it was.
void set_input_back(std::size_t length) {
    const int saved = errno;
    if (input.descriptor < 0) {
        std::fseek(input.stream, -static_cast<long>(length), SEEK_CUR);
    } else if (!input.may_wait) {
#ifdef _WIN32
        _lseeki64(input.descriptor, -static_cast<long long>(length), SEEK_CUR);
#else
        lseek(input.descriptor, -static_cast<off_t>(length), SEEK_CUR);
#endif
    }
    errno = saved;
}

// Reads up to room bytes into `into`: what the descriptor has at once, or
// what fread gathers. 0 at the end of the input or after a read error.
std::size_t read_some(unsigned char* into, std::size_t room) {
    if (input.descriptor < 0) {
        errno = 0;
        const std::size_t n = std::fread(into, 1, room, input.stream);
        if (n == 0 && std::ferror(input.stream)) input.error = errno != 0 ? errno : EIO;
        return n;
    }
    for (;;) {
#ifdef _WIN32
        const int n = _read(input.descriptor, into, static_cast<unsigned>(room));
#else
        const ssize_t n = read(input.descriptor, into, room);
#endif
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            input.error = errno;
            return 0;
        }
    }
}

// Hands the first length bytes held to the bound output stream, and moves
// the rest to the buffer's start. A failing write ends the run, with the
// buffer emptied first, so that nothing tries it again.
void write_output(std::size_t length) {
    if (length == 0) return;
    const std::size_t rest = output.length - length;
    output.length = 0;
    if (std::fwrite(output_data, 1, length, output.stream) != length) {
        FILE* failed = output.stream;
        output.stream = nullptr;
        pm_error("error writing %s: %s", stream_name(failed), std::strerror(errno));
    }
    std::memmove(output_data, output_data + length, rest);
    output.length = rest;
}

void empty_output() { write_output(output.length); }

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

InputBuffer& input_of(FILE* in) {
    if (input.stream != in) {
        const int saved = errno;
        const int descriptor = fileno(in);  // -1, and errno set, for a memory stream
        errno = saved;
        input.stream = in;
        input.descriptor = buffered_by_layer(in) ? descriptor : -1;
        input.may_wait = !is_regular_file(descriptor);
        input.ended = false;
        input.error = 0;
        input.bytes.next = input.bytes.end = input_landing;
    }
    return input.bytes;
}

bool refill_input(InputBuffer& buffer) {
    if (input.may_wait) empty_output();
    if (input.ended) return false;
    const std::size_t kept = static_cast<std::size_t>(buffer.end - buffer.next);
    std::memmove(input_landing - kept, buffer.next, kept);
    const std::size_t added = read_some(input_landing, INPUT_BUFFER_SIZE);
    buffer.next = input_landing - kept;
    buffer.end = input_landing + added;
    input.ended = added == 0;
    return added != 0;
}

int input_error() { return input.error; }

void release_input(FILE* in) {
    if (in == nullptr || input.stream != in) return;
    const std::size_t unread = static_cast<std::size_t>(input.bytes.end - input.bytes.next);
    if (unread > 0) set_input_back(unread);
    input.stream = nullptr;
}

unsigned char* output_room(FILE* out, std::size_t* room) {
    if (output.stream != out) {
        empty_output();
        output.stream = out;
        output.held = standard_streams_taken && out == stdout;
    }
    while (output.length >= output_capacity()) write_output(output_capacity());
    *room = output_capacity() - output.length;
    return output_data + output.length;
}

void output_written(std::size_t length) { output.length += length; }

void finish_output(FILE* out) {
    if (output.stream != out || output.held) return;
    empty_output();
    output.stream = nullptr;
}

void release_streams_at_failure() {
    if (output.stream != nullptr && output.length > 0)
        std::fwrite(output_data, 1, output.length, output.stream);
    output = Output();
    input.stream = nullptr;
}

void take_standard_streams() {
    // Before any input or output, as setvbuf requires.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    enlarge_pipe(fileno(stdin), INPUT_BUFFER_SIZE);
    enlarge_pipe(fileno(stdout), OUTPUT_BUFFER_SIZE);
    standard_streams_taken = true;
}

const char* stream_name(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    if (stream == opened_stream) return opened_name;
    return "stream";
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
    opened_stream = stream;
    opened_name = name;
    return stream;
}

void pm_close(FILE* stream) {
    const char* name = stream_name(stream);
    release_input(stream);
    if (output.stream == stream) {
        empty_output();
        output.stream = nullptr;
    }
    if (stream == opened_stream) opened_stream = nullptr;
    // fclose flushes a caller's output stream first; an earlier failed
    // write leaves the error flag set even when the last flush succeeds.
    const bool failed_before = std::ferror(stream) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stream) != 0;
    if (failed_before || close_failed) {
        if (errno != 0) pm_error("error closing %s: %s", name, std::strerror(errno));
        pm_error("error closing %s", name);
    }
}
