// What the plain reader's fast forms share: text is classified 64 bytes at
// a time into bit masks of digits and white space, and the numbers are
// found from the masks, so that no branch depends on a number's length,
// where the byte-at-a-time loop mispredicts the end of nearly every number.
#ifndef GRAYMAP_PLAIN_SAMPLE_CHUNKS_H
#define GRAYMAP_PLAIN_SAMPLE_CHUNKS_H

#include <cstddef>
#include <cstdint>

#include "plain_samples.h"

namespace graymap_internal {

constexpr std::size_t CHUNK = 64;

// Where the next chunk starts, at, when the last one is read up to done:
// after the last number taken from it, or past its white space, where done
// then moves too; false when the loop must stop, at anything else. other,
// starts: the chunk's bytes that are neither digit nor white space, and its
// first digits of numbers.
inline bool next_chunk(std::size_t* at, std::size_t* done, std::uint64_t other, std::uint64_t starts) {
    if (*done > *at) {
        *at = *done;  // numbers were taken: on from the white space after the last
        return true;
    }
    if (other != 0) return false;
    if (starts == 0) {
        *at += CHUNK;  // white space only
    } else if (starts != 1) {
        *at += static_cast<std::size_t>(__builtin_ctzll(starts));  // a number runs past the chunk
    } else {
        return false;  // a number longer than the chunk
    }
    *done = *at;
    return true;
}

// The bytes before the first one that is neither digit nor white space.
inline std::uint64_t before(std::uint64_t other) { return other != 0 ? (other & (0 - other)) - 1 : ~std::uint64_t{0}; }

}  // namespace graymap_internal

#endif
