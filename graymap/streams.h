// The layer's own stream buffers, shared by its readers and writers: one
// for input and one for output, each bound to one stream at a time, filled
// and emptied in large pieces, so that the plain reader scans text in place
// and raw rows convert straight from and into them. The same code runs on
// every C library: no FILE's insides are touched.
//
// The layer owns the buffering of standard input and output once pgm_init
// has run, and of the file that pm_openr opened last: stdio buffers none of
// them. Such an input is read from its descriptor, which hands over at once
// what a pipe holds, so that rows flow out while a producer pauses; output
// to standard output is held until the buffer fills, more input is awaited,
// the stream is closed or the run fails. Any other stream is a caller's (a
// file, a pipe, a memory stream in the tests), whose own buffer may already
// hold bytes: it is read with fread, and every write call hands its bytes
// to it before returning, so that the layer holds none of them.
#ifndef GRAYMAP_STREAMS_H
#define GRAYMAP_STREAMS_H

#include <cstddef>
#include <cstdio>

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

// The input buffer, bound to in. Bound to another stream, or to none, it
// drops whatever it held, without touching that stream, and starts empty.
InputBuffer& input_of(FILE* in);

// Moves the bytes not yet taken, fewer than two, to the buffer's start and
// reads more after them: as many as the stream has at once, up to the
// buffer's size. Where the input is no regular file (a pipe, a terminal),
// whose reader may wait, it first hands the output held so far to the
// system. Returns false, having added nothing, once the input has ended or
// failed; input_error tells which. A reader may pass a copy of the buffer
// it was given, kept in registers, and store it back when it is done.
bool refill_input(InputBuffer& buffer);

// Why reading the bound input failed (an errno value), or 0 if it ended.
int input_error();

// Lets go of in, if the buffer is bound to it. A regular file is set back by
// the bytes read ahead, so that its next reader (the next run of a tool on
// the same open file) starts just past what the layer took; a pipe cannot
// be set back, and there they are lost.
void release_input(FILE* in);

// Room for output to out: *room bytes, at least one, where samples may
// start; the last of them may end up to OUTPUT_SLACK bytes past it. The
// buffer is written out first where it is full. output_written counts what
// was used. Writes of a file thus stay whole buffers, however samples fall.
unsigned char* output_room(FILE* out, std::size_t* room);
void output_written(std::size_t length);

// The end of a writer's call: a caller's stream gets the bytes now.
void finish_output(FILE* out);

// After a failure: hands the output held so far to the system, unless
// writing it is what failed, and lets go of both streams without touching
// them again.
void release_streams_at_failure();

// Standard input and output pass to the layer's buffering, and a pipe at
// either end is enlarged to the size of the buffer it fills or empties. Call it before any input or
// output.
void take_standard_streams();

// What messages call a stream: "standard input", "standard output", the
// name the last opened file was opened by, else "stream".
const char* stream_name(FILE* stream);

#endif
