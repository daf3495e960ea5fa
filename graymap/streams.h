// How a stream's bytes move: each record's input and output buffers, filled
// and emptied in large pieces, so that the plain reader scans text in place
// and raw rows convert straight from and into them. The same code runs on
// every C library: no FILE's insides are touched.
//
// An own stream's input is read from its descriptor, which hands over at
// once what a pipe holds, so that rows flow out while a producer pauses; its
// output (standard output's) is held until the buffer fills, the layer is
// about to wait for input, the stream is closed, the run fails or the
// process ends. A caller's stream, whose own buffer may already hold bytes,
// is read with fread, never past the image, and every write call hands its
// bytes to it before returning, so that the layer holds none of them.
#ifndef GRAYMAP_STREAMS_H
#define GRAYMAP_STREAMS_H

#include <cstddef>
#include <cstdint>

#include "stream_record.h"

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

// The record's input buffer, allocated at the first call.
InputBuffer& input_of(StreamRecord& record);

// Moves the bytes not yet taken, fewer than two, to the buffer's start and
// reads more after them: as many as the stream has at once, up to the
// buffer's size, and from a caller's stream no more than may_take, or one
// byte. Where the input may wait, it first hands every stream's held output
// to the system. Returns false, having added nothing, once the input has
// ended or failed; record.error tells which. A reader may pass a copy of
// the record's buffer, kept in registers, and store it back when done.
bool refill_input(StreamRecord& record, InputBuffer& buffer);

// At an image's end: a regular file is set back by the bytes read ahead, so
// that its next reader (the next run of a tool on the same open file)
// starts just past the image; a caller's stream gets back the one byte
// looked at past the image; an own pipe keeps what it read ahead for the
// next image, as a pipe cannot be set back.
void give_back_input(StreamRecord& record);

// Before a new header, and at pm_close: input still held from an image not
// read to its end is set back where the stream can be set back (and so is
// never served to a new stream at the same address), else dropped. An own
// pipe keeps what it holds, the next image.
void set_input_back(StreamRecord& record);

// Room for output to the record's stream: *room bytes, at least one, where
// samples may start; the last of them may end up to OUTPUT_SLACK bytes
// past it. The buffer is written out first where it is full. output_written
// counts what was used. Writes of a file thus stay whole buffers, however
// samples fall.
unsigned char* output_room(StreamRecord& record, std::size_t* room);
inline void output_written(StreamRecord& record, std::size_t length) { record.output_length += length; }

// The end of a writer's call: a caller's stream gets the bytes now.
void finish_output(StreamRecord& record);

// Hands the record's held output to its stream; a failing write ends the
// run.
void hand_over_output(StreamRecord& record);

// Standard input and output become the layer's own, and a pipe at either
// end is enlarged to the size of the buffer it fills or empties. Call it
// before any input or output.
void take_standard_streams();

#endif
