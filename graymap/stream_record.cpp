// The records of the streams the layer reads and writes: making them,
// finding them from a stream, and letting them go.
#include "stream_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The layer's records, most recently used first. A program has a few
// streams at most, and uses one for many calls in a row, so the record
// wanted is nearly always the first.
StreamRecord* records = nullptr;

// Whether reading the descriptor may wait for a producer: a pipe, a
// terminal or a socket may; a regular file, and a stream without a
// descriptor (a memory stream), do not.
bool may_wait(int descriptor) {
    struct stat info;
    return descriptor >= 0 && fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode);
}

StreamRecord& add_record(FILE* stream, bool own, int descriptor) {
    const int saved = errno;
    auto* record = static_cast<StreamRecord*>(std::calloc(1, sizeof(StreamRecord)));
    if (record == nullptr) pm_error("out of memory for a stream's record");
    record->stream = stream;
    record->own = own;
    record->descriptor = own ? descriptor : -1;
    // A caller's stream has a descriptor only if it is backed by one;
    // fileno sets errno for a memory stream.
    record->may_wait = may_wait(own ? descriptor : fileno(stream));
    record->next_record = records;
    records = record;
    errno = saved;
    return *record;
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
    if (StreamRecord* record = find_record(stream)) return *record;
    return add_record(stream, false, -1);
}

StreamRecord& make_own_record(FILE* stream, const char* name, int descriptor) {
    if (StreamRecord* stale = find_record(stream)) remove_record(*stale);
    char* copy = nullptr;
    if (name != nullptr) {
        const std::size_t size = std::strlen(name) + 1;
        copy = static_cast<char*>(std::malloc(size));
        if (copy == nullptr) pm_error("out of memory for the name %s", name);
        std::memcpy(copy, name, size);
    }
    StreamRecord& record = add_record(stream, true, descriptor);
    record.name = copy;
    return record;
}

void remove_record(StreamRecord& record) {
    StreamRecord** link = &records;
    while (*link != &record) link = &(*link)->next_record;
    *link = record.next_record;
    std::free(record.name);
    std::free(record.input_memory);
    std::free(record.output_memory);
    std::free(&record);
}

StreamRecord* first_record() { return records; }

const char* stream_name(const StreamRecord& record) {
    return record.name != nullptr ? record.name : stream_kind(record.stream);
}

const char* stream_kind(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    return "stream";
}
