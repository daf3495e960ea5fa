// A stream's record and how its bytes move. The layer keeps one record for
// each stream it reads or writes, made when pm_openr or pm_openw opens the
// stream or a call first meets it and gone at pm_close: its buffers, the
// image being read from it and the one being written to it, what messages
// call it, whether a failure stopped it, and which thread made its last
// call. A record is used by that thread alone; the list of records is
// shared, behind a lock, and each thread remembers the records it found
// last, so that its calls find them without the lock. read.cpp and write.cpp give the bytes their
// meaning; stream.cpp keeps the records and the buffers, stream_kinds.cpp
// moves the bytes each kind's way, and open_close.cpp holds the calls on a
// whole stream.
//
// How a stream's bytes move is decided once, when its record is made, by
// whose it is and whether reading it may wait:
//
// - The layer's own streams (standard input and output after pgm_init, the
//   files pm_openr opens) are read from the descriptor, which hands over at
//   once what a pipe holds, and their output is held until the buffer
//   fills, the layer is about to wait for input, the stream is closed, the
//   run fails or the process ends. A regular file is read ahead a whole
//   buffer at a time and set back after an image by what was read past it.
// - Any other stream is the caller's, whose own buffer may already hold
//   bytes: it is read with fread, and every write call hands its bytes to
//   it before returning, with fwrite, or where it may wait, after flushing
//   it, to its descriptor: stdio drops what its buffer holds when a signal
//   interrupts a write.
// - A stream that may wait (a pipe, a FIFO, a terminal, a socket) cannot be
//   set back, so it is read no further than the image: the header a byte at
//   a time, a raster in reads no larger than the least the rest of the image
//   must hold. A caller's such stream is read no further than the current
//   row, as fread waits for all it is asked for. Before any read that may
//   wait, the held output of every stream whose last call the reading
//   thread made goes out (graymap.h says why those, and how a stream that
//   passes to another thread takes its held output along).
//
// The end of a run comes to the streams as one of two calls from run.cpp:
// streams_after_failure once a failure's default message is out, and
// streams_at_exit as the process ends normally. The two can meet: a failure
// ends the run with exit, exit calls streams_at_exit, and a write that fails
// there is a failure again, which calls streams_after_failure once more. Two
// guards end that loop. A failure while the process is ending calls _Exit,
// not exit (run.cpp's process_ending); and a buffer is emptied before its
// write is made (write_held_output), so that neither call writes what a
// failed write held.
#ifndef GRAYMAP_STREAM_H
#define GRAYMAP_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "graymap.h"
#include "run.h"

namespace graymap_internal {

// Large enough that a row costs a copy, not a system call: rows of typical
// widths are a few kilobytes to a few hundred. The fuzzer builds the layer
// with a small buffer, so that its short inputs cross the buffer's end.
#ifndef GRAYMAP_STREAM_BUFFER_SIZE
#define GRAYMAP_STREAM_BUFFER_SIZE (256 * 1024)
#endif
constexpr std::size_t INPUT_BUFFER_SIZE = GRAYMAP_STREAM_BUFFER_SIZE;
// Each refill's worth of raw input makes about as much output, a row more
// or less: with twice the room, the output that every refill from a pipe
// hands over goes in one write, not in one when the buffer fills and another
// at the refill.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 2 * INPUT_BUFFER_SIZE;
// Where the last sample written may end past the room it was given: the
// second byte of a two-byte sample.
constexpr std::size_t OUTPUT_SLACK = 1;

// The bytes read in and not yet taken run from next to end. A reader takes
// bytes by moving next, and may move it back over bytes it took since the
// last refill.
struct InputBuffer {
    const unsigned char* next;
    const unsigned char* end;
};

// An image being read or written on a stream: its header, and how many of
// its rows are done. rows is 0 before the first header.
struct ImageOnStream {
    int cols, rows;
    gray maxval;
    int format;  // read images only: the code pgm_readpgminit handed out
    int rows_done;
};

// How far a stream that must not be read past its image may be read ahead.
enum class ReadBound { NONE, IMAGE, ROW };

// Why a stream stopped: it has not; a call on it failed (malformed input,
// a row that does not fit its image); or the system failed to read or
// write it, which its pm_close then reports no more. A stopped stream
// takes pm_close alone: its input stands somewhere inside an image, or its
// output holds an image short of rows.
enum class Failure : unsigned char { NONE, CALL, SYSTEM };

struct StreamMoves;

struct StreamRecord {
    FILE* stream;
    char* name;  // the name pm_openr opened it by, copied; null for any other
    const StreamMoves* moves;
    int descriptor;  // for a read or write of the descriptor itself; else -1

    // Input: a buffer allocated at the first read, and why reading stopped.
    unsigned char* input_memory;
    InputBuffer bytes;
    bool ended;
    int error;  // why reading failed (an errno value), 0 if it did not
    // The least number of bytes the stream must still give for what is
    // being read, counted from bytes.next: where reads are bounded, no read
    // asks for more than it, less what is held, or for one byte if that is
    // none. The reader keeps it as it goes.
    std::uint64_t must_come;

    ImageOnStream reading, writing;
    int headers_read;  // the images begun on it, for messages
    Failure failure;

    // Output: a buffer allocated at the first write, and how much it holds.
    unsigned char* output_memory;
    std::size_t output_length;

    // The thread whose call came last, as stream.cpp marks it; read by
    // other threads before a wait for input, always whole (shared_words.h).
    std::uintptr_t user;
    StreamRecord* next_record;
};

// A new record, not yet in the layer's list, of a stream that moves its
// bytes so, with a copy of name if it is not null; null where memory cannot
// be had.
StreamRecord* new_record(FILE* stream, const StreamMoves& moves, int descriptor, const char* name);

// Releases a record that is in no list, with what it holds.
void free_record(StreamRecord* record);

// Puts the record of a stream the layer has just opened or taken into its
// list, in place of any record left at the same address by a stream closed
// behind the layer's back, as the calling thread's.
void add_own_record(StreamRecord* record);

// Takes the record out of the list, and releases it.
void remove_record(StreamRecord& record);

// The stream's record, taken for the calling thread's call, or null.
StreamRecord* find_record(FILE* stream);

// The stream's record for a call on it, made now if it has none: a
// caller's stream. Fails where the stream has stopped.
StreamRecord& record_of(FILE* stream);

// What messages call the stream: the name it was opened by, else what it
// is, "standard input", "standard output" or "stream".
const char* stream_name(const StreamRecord& record);
const char* stream_name(FILE* stream);

// How far this stream's reads are bounded, and whether they may wait.
ReadBound read_bound(const StreamRecord& record);
bool reading_may_wait(const StreamRecord& record);

// A failure of the stream: it stops, for the reason given (and error, the
// system's errno or 0), and the printf-style message is reported. Every
// stream's record is whole at that point, as between calls.
[[noreturn]] void fail_stream(StreamRecord& record, Failure why, int error, const char* format, ...)
    GRAYMAP_PRINTF_ARGUMENTS(4, 5);
// A call on the stream that does not fit it: the message starts with the
// stream's name.
[[noreturn]] void fail_named(StreamRecord& record, const char* format, ...) GRAYMAP_PRINTF_ARGUMENTS(2, 3);
// The same in two steps, for a variadic caller of its own, which ends its
// arguments between them: the message, the stream's name first; then the
// stream stops and the failure is reported.
void name_failure(const StreamRecord& record, const char* format, va_list args);
[[noreturn]] void stop_stream(StreamRecord& record, Failure why, int error);

// The record's input buffer, allocated at the first call.
InputBuffer& input_of(StreamRecord& record);

// Moves the bytes not yet taken, fewer than two, to the buffer's start and
// reads more after them: as many as the stream has at once, up to the
// buffer's size and the record's bound. Where the input may wait, it first
// hands every stream's held output to the system, before it moves a byte.
// Returns false, having added nothing, once the input has ended or failed;
// record.error tells which. A reader passes a copy of the record's buffer,
// kept in registers, and stores it back when done.
bool refill_input(StreamRecord& record, InputBuffer& buffer);

// Gives the stream back what the record holds of its input, where the
// stream can take it: a file is set back by it, and a caller's stream that
// cannot be set back takes one byte back with ungetc. Else the record keeps
// it, to be read first by the next header. So the next reader of the
// stream, in this process or the next run on the same open file, starts
// just after what the last call took.
void give_back_input(StreamRecord& record);

// Room for output to the record's stream: *room bytes, at least one, where
// samples may start; the last of them may end up to OUTPUT_SLACK bytes
// past it. The buffer is written out first where it is full. output_written
// counts what was used. Writes of a file thus stay whole buffers, however
// samples fall.
unsigned char* output_room(StreamRecord& record, std::size_t* room);
inline void output_written(StreamRecord& record, std::size_t length) { record.output_length += length; }

// The end of a writer's call: a caller's stream gets the bytes now.
void finish_output(StreamRecord& record);

// Hands what the record holds of output to its stream: failing where the
// write fails, or, for pm_close, returning false with errno set.
void flush_output(StreamRecord& record);
bool hand_over_output(StreamRecord& record);

// Standard input and output become the layer's own, binary on Windows, and
// a pipe at either end is enlarged to the size of the buffer it fills or
// empties. Call it before any input or output.
void take_standard_streams();

// The run's two ends, as the top of this file says: once a failure's
// default message is out, every stream's held output is written where it
// can be, nothing more reported, and every input given back, so that a file
// is left where the reading stopped; as the process ends, every stream's
// held output is written, and a write that fails is reported. Both touch
// every thread's streams, as the process ends.
void streams_after_failure();
void streams_at_exit();

}  // namespace graymap_internal

#endif
