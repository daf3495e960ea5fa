// The layer's conversions between raw PGM bytes and rows of gray, in the
// widest vector form this CPU runs, chosen on first use. Samples of one
// byte below maxval 256, else two, most significant first.
#ifndef GRAYMAP_RAW_SAMPLES_H
#define GRAYMAP_RAW_SAMPLES_H

#include <cstddef>

#include "graymap.h"

// Sets row[0 .. n - 1] from n raw samples of bytes_per_sample (1 or 2)
// bytes each, and returns the first sample above maxval, or n if none is.
std::size_t samples_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                               gray maxval);

// Writes row[0 .. n - 1] as n raw samples of bytes_per_sample (1 or 2)
// bytes each, and returns the first sample above maxval, or n if none is;
// the bytes are then meaningless from that sample on.
std::size_t samples_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                             gray maxval);

// The first of row[0 .. n - 1] above maxval, or n if none is.
std::size_t first_sample_above(const gray* row, std::size_t n, gray maxval);

#endif
