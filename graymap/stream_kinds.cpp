// How each kind of stream moves its bytes: the library's own streams
// through their descriptors, a caller's through stdio, a stream that may
// wait read no further than it must. stream.h says why each kind moves as
// it does; here is how.
#include "stream_kinds.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace graymap_internal {
namespace {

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
    return flush_stdio(record.stream) && write_descriptor(record, data, length);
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

// Whether reading the descriptor may wait for a producer: a pipe, a
// terminal or a socket may; a regular file, and a stream without a
// descriptor (a memory stream), do not.
bool may_wait(int descriptor) {
    struct stat info;
    return descriptor >= 0 && fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode);
}

// The four kinds of stream.
const StreamMoves OWN_FILE = {read_descriptor, write_descriptor, seek_descriptor_back, ReadBound::NONE, true, false};
const StreamMoves OWN_WAITING = {read_descriptor, write_descriptor, keep_held_input, ReadBound::IMAGE, true, true};
const StreamMoves CALLERS_FILE = {
    read_with_fread, write_with_fwrite, unget_or_seek_back, ReadBound::IMAGE, false, false};
const StreamMoves CALLERS_WAITING = {
    read_with_fread, flush_then_write_descriptor, unget_one, ReadBound::ROW, false, true};

}  // namespace

bool flush_stdio(FILE* stream) {
    for (;;) {
        const bool failed_before = std::ferror(stream) != 0;
        errno = 0;
        if (std::fflush(stream) == 0) return true;
        if (!interrupted(stream, failed_before)) {
            if (errno == 0) errno = EIO;
            return false;
        }
    }
}

const StreamMoves& own_stream_moves(int descriptor) { return may_wait(descriptor) ? OWN_WAITING : OWN_FILE; }

const StreamMoves& callers_stream_moves(FILE* stream, int* descriptor) {
    // A caller's stream has a descriptor only if it is backed by one;
    // fileno sets errno for a memory stream.
    const int saved = errno;
    *descriptor = fileno(stream);
    errno = saved;
    if (may_wait(*descriptor)) return CALLERS_WAITING;
    *descriptor = -1;
    return CALLERS_FILE;
}

}  // namespace graymap_internal
