// The calls on a whole stream: the standard streams taken at pgm_init, and
// pm_openr, pm_openw, pm_close and pm_flush.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "graymap.h"
#include "stream.h"
#include "stream_kinds.h"
#include "system_text.h"

namespace graymap_internal {
namespace {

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
        StreamRecord* record = new_record(stream, own_stream_moves(fileno(stream)), fileno(stream), nullptr);
        if (record == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for a stream's record");
        add_own_record(record);
    }
}

namespace {

// Opens the named file as one of the layer's own streams. The record is
// had first, so that a failure leaves nothing open.
FILE* open_own(const char* name, FILE* (*open)(const char* name)) {
    StreamRecord* record = new_record(nullptr, own_stream_moves(-1), -1, name);
    if (record == nullptr) fail(PM_FAILURE_SYSTEM, ENOMEM, "out of memory for the name %s", name);
    // Opening a FIFO waits for its other end, and a signal may come
    // meanwhile: the open goes on, as reads and writes do.
    FILE* stream;
    do stream = open(name);
    while (stream == nullptr && errno == EINTR);
    if (stream == nullptr) {
        const int reason = errno;
        free_record(record);
        fail(PM_FAILURE_SYSTEM, reason, "%s: %s", name, std::strerror(reason));
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    record->stream = stream;
    record->descriptor = fileno(stream);
    record->moves = &own_stream_moves(record->descriptor);
    add_own_record(record);
    return stream;
}

}  // namespace
}  // namespace graymap_internal

using namespace graymap_internal;

FILE* pm_openr(const char* name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    return open_own(name, open_for_reading);
}

FILE* pm_openw(const char* name) {
    if (std::strcmp(name, "-") == 0) return stdout;
    return open_own(name, open_for_writing);
}

void pm_close(FILE* stream) {
    // What the layer holds goes first; then the stream is closed, whatever
    // failed, the record and its name kept for the message, and then the
    // record goes and what failed is reported. A stream stopped by the
    // system's failure to read or write it has had that reported already.
    StreamRecord* record = find_record(stream);
    const char* name = stream_name(stream);
    int write_error = 0;
    if (record != nullptr) {
        give_back_input(*record);
        if (!hand_over_output(*record)) write_error = errno;
    }
    // fclose flushes a caller's output stream first; an earlier failed
    // write leaves the error flag set even when the last flush succeeds.
    const bool failed_before = std::ferror(stream) != 0;
    // The report names the stream by its address alone, once it is closed.
    const auto address = reinterpret_cast<std::uintptr_t>(stream);
    errno = 0;
    const int close_error = std::fclose(stream) == 0 ? 0 : errno != 0 ? errno : EIO;
    const bool reported = record != nullptr && record->failure == Failure::SYSTEM;
    const bool failed = !reported && (write_error != 0 || close_error != 0 || failed_before);
    const int error = write_error != 0 ? write_error : close_error;
    if (failed) {
        start_failure_message();
        if (write_error != 0)
            add_failure_text("error writing %s: %s", name, std::strerror(write_error));
        else if (close_error != 0)
            add_failure_text("error closing %s: %s", name, std::strerror(close_error));
        else
            add_failure_text("error closing %s: an earlier write to it failed", name);
    }
    if (record != nullptr) remove_record(*record);
    if (failed) report_failure(reinterpret_cast<FILE*>(address), PM_FAILURE_SYSTEM, error);
}

void pm_flush(FILE* stream) {
    // A stopped stream fails here, as record_of finds it.
    StreamRecord* record = find_record(stream) != nullptr ? &record_of(stream) : nullptr;
    if (record != nullptr) flush_output(*record);
    if (flush_stdio(stream)) return;
    const int error = errno;
    if (record != nullptr)
        fail_stream(*record, Failure::SYSTEM, error, "error writing %s: %s", stream_name(*record),
                    std::strerror(error));
    fail(PM_FAILURE_SYSTEM, error, "error writing %s: %s", stream_name(stream), std::strerror(error));
}
