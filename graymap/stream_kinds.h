// The kinds of stream, behind the one interface the records use: each
// kind's way of reading, writing and giving back input, and what it holds
// or waits for. stream.h says what each kind is and why it moves so.
#ifndef GRAYMAP_STREAM_KINDS_H
#define GRAYMAP_STREAM_KINDS_H

#include <cstddef>
#include <cstdio>

#include "stream.h"

namespace graymap_internal {

// What differs between the kinds of stream, in one place.
struct StreamMoves {
    // Reads up to room bytes into `into`: what the stream has at once, or
    // what fread gathers. 0 at the end of the input or after a read error,
    // which record.error then holds.
    std::size_t (*read)(StreamRecord& record, unsigned char* into, std::size_t room);
    // Writes all length bytes; false, with errno set, if that fails.
    bool (*write)(StreamRecord& record, const unsigned char* data, std::size_t length);
    // Gives back the held bytes of input, or says they must stay held.
    bool (*give_back)(StreamRecord& record, std::size_t held);
    ReadBound bound;
    bool holds_output;  // across calls, until the buffer fills or a wait
    bool may_wait;      // reading may wait for a producer
};

// The kind of the library's own stream on the descriptor: a file (or no
// descriptor yet), or a stream that may wait.
const StreamMoves& own_stream_moves(int descriptor);

// The kind of a caller's stream, and the descriptor its bytes go through
// where it may wait; -1 where stdio alone moves them.
const StreamMoves& callers_stream_moves(FILE* stream, int* descriptor);

// fflush of the stream, made again where a signal interrupts it;
// false, with errno set, where it fails.
bool flush_stdio(FILE* stream);

}  // namespace graymap_internal

#endif
