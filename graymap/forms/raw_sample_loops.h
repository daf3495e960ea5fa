// The loops of the raw sample conversions, written plainly for the compiler
// to vectorise: each form inlines them into functions compiled for its
// instruction set.
#ifndef GRAYMAP_RAW_SAMPLE_LOOPS_H
#define GRAYMAP_RAW_SAMPLE_LOOPS_H

#include <cstddef>

#include "cpu_features.h"
#include "graymap.h"

namespace graymap_internal {

#define RAW_SAMPLE_LOOP inline __attribute__((always_inline))

RAW_SAMPLE_LOOP std::size_t first_above_loop(const gray* row, std::size_t n, gray maxval) {
    // Any sample above maxval, found without a branch a sample, then where.
    gray largest = 0;
    for (std::size_t x = 0; x < n; ++x) largest = row[x] > largest ? row[x] : largest;
    if (largest <= maxval) return n;
    std::size_t x = 0;
    while (row[x] <= maxval) ++x;
    return x;
}

RAW_SAMPLE_LOOP std::size_t from_bytes_loop(const unsigned char* __restrict bytes, gray* __restrict row, std::size_t n,
                                            int bytes_per_sample, gray maxval) {
    if (bytes_per_sample == 1) {
        for (std::size_t x = 0; x < n; ++x) row[x] = bytes[x];
    } else {
        for (std::size_t x = 0; x < n; ++x) row[x] = static_cast<gray>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
    }
    // A full-range maxval admits every value the bytes can hold.
    if (maxval == 255 || maxval == 65535) return n;
    return first_above_loop(row, n, maxval);
}

RAW_SAMPLE_LOOP std::size_t to_bytes_loop(const gray* __restrict row, unsigned char* __restrict bytes, std::size_t n,
                                          int bytes_per_sample, gray maxval) {
    // The largest sample comes with the conversion; where one is above
    // maxval, which is the first.
    gray largest = 0;
    if (bytes_per_sample == 1) {
        for (std::size_t x = 0; x < n; ++x) {
            bytes[x] = static_cast<unsigned char>(row[x]);
            largest = row[x] > largest ? row[x] : largest;
        }
    } else {
        for (std::size_t x = 0; x < n; ++x) {
            bytes[2 * x] = static_cast<unsigned char>(row[x] >> 8);
            bytes[2 * x + 1] = static_cast<unsigned char>(row[x]);
            largest = row[x] > largest ? row[x] : largest;
        }
    }
    return largest <= maxval ? n : first_above_loop(row, n, maxval);
}

}  // namespace graymap_internal

#endif
