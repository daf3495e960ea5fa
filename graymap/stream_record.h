// The layer's record of one stream: the bytes it holds of the stream's input
// and output, the image being read from it and the one being written to it,
// and what messages call it. A stream the layer reads or writes has exactly
// one record, made when pm_openr opens it or a call first meets it, and gone
// at pm_close; every part of the layer works on a record, so that any number
// of streams are read and written at once, each on its own.
#ifndef GRAYMAP_STREAM_RECORD_H
#define GRAYMAP_STREAM_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "graymap.h"

// The bytes read in and not yet taken run from next to end. A reader takes
// bytes by moving next, and may move it back over bytes it took since the
// last refill.
struct InputBuffer {
    const unsigned char* next;
    const unsigned char* end;
};

// A stream's record. How its bytes move is the business of streams.cpp,
// what they mean that of read.cpp and write.cpp.
struct StreamRecord {
    FILE* stream;
    // The name pm_openr opened it by, copied; null for any other stream.
    char* name;
    // The layer's own stream (standard input and output after pgm_init, a
    // file pm_openr opened): stdio buffers none of it, its input is read
    // from the descriptor and read ahead, its output held across calls.
    // Any other is the caller's, read with fread no further than the image.
    bool own;
    int descriptor;  // an own stream's; -1 for a caller's
    bool may_wait;   // a pipe or a terminal: a read may wait for a producer

    // Input: a buffer allocated at the first read.
    unsigned char* input_memory;
    InputBuffer bytes;
    bool ended;
    int error;  // why reading failed (an errno value), 0 if it did not
    // A caller's stream: how many more bytes may be read that surely belong
    // to the image; beyond them, one byte a read, when the reader asks.
    std::uint64_t may_take;
    // A plain image ended in a CR from a stream that may wait, before its LF
    // (if any) had come: the next header read takes that LF.
    bool lf_may_follow;

    // The image being read: its header, and how many rows are read.
    int cols, rows, format;
    gray maxval;
    int rows_read;

    // Output: a buffer allocated at the first write, and how much it holds.
    unsigned char* output_memory;
    std::size_t output_length;

    // The image being written: its header, and how many rows are written.
    int written_cols, written_rows;
    gray written_maxval;
    int rows_written;

    StreamRecord* next_record;
};

// The stream's record, made now if it has none: a caller's stream, named by
// what it is ("standard input", "standard output", "stream").
StreamRecord& record_of(FILE* stream);

// The stream's record, or null.
StreamRecord* find_record(FILE* stream);

// A new record for a stream the layer has just opened or taken, replacing
// any record left at the same address by a stream closed behind the
// layer's back. name, if not null, is copied.
StreamRecord& make_own_record(FILE* stream, const char* name, int descriptor);

// Frees the record and its buffers; the stream is left as it is.
void remove_record(StreamRecord& record);

// Every record, most recently used first, through next_record.
StreamRecord* first_record();

// What messages call the stream: the name it was opened by, else what it
// is, "standard input", "standard output" or "stream".
const char* stream_name(const StreamRecord& record);
const char* stream_kind(FILE* stream);

#endif
