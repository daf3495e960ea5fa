// The layer's conversions between raw PGM bytes and rows of gray: samples
// of one byte below maxval 256, else two, most significant first. Each form
// (the baseline, AVX2, AVX-512) stands in RAW_SAMPLE_FORMS, which the calls
// below and the tests take.
#ifndef GRAYMAP_RAW_SAMPLES_H
#define GRAYMAP_RAW_SAMPLES_H

#include <cstddef>

#include "cpu_features.h"
#include "graymap.h"

namespace graymap_internal {

// Sets row[0 .. n - 1] from n raw samples of bytes_per_sample (1 or 2)
// bytes each, and returns the first sample above maxval, or n if none is.
typedef std::size_t (*SamplesFromBytes)(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                        gray maxval);
// Writes row[0 .. n - 1] as n raw samples of bytes_per_sample (1 or 2)
// bytes each, and returns the first sample above maxval, or n if none is;
// the bytes are then meaningless from that sample on.
typedef std::size_t (*SamplesToBytes)(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                                      gray maxval);
// The first of row[0 .. n - 1] above maxval, or n if none is.
typedef std::size_t (*FirstSampleAbove)(const gray* row, std::size_t n, gray maxval);

// A form's three functions.
struct RawSampleFunctions {
    SamplesFromBytes from_bytes;
    SamplesToBytes to_bytes;
    FirstSampleAbove first_above;
};
typedef FastForm<RawSampleFunctions> RawSampleForm;

// The baseline first, then the vector forms, slowest first.
extern const RawSampleForm RAW_SAMPLE_FORMS[];
extern const int RAW_SAMPLE_FORM_COUNT;

// The fastest form's functions, for this processor.
std::size_t samples_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample, gray maxval);
std::size_t samples_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample, gray maxval);
std::size_t first_sample_above(const gray* row, std::size_t n, gray maxval);

}  // namespace graymap_internal

#endif
