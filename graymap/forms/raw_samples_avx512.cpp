// The AVX-512 form of the raw sample conversions: the plain loops,
// vectorised by the compiler for AVX-512BW, and the conversion to bytes
// written out.
#include "raw_samples.h"

#if defined(CPU_X86)
#include <immintrin.h>

#include "raw_sample_loops.h"

namespace graymap_internal {
namespace {

CPU_TARGET_AVX512BW std::size_t from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                           gray maxval) {
    return from_bytes_loop(bytes, row, n, bytes_per_sample, maxval);
}

// Written out, as GCC 12 vectorises the loop with its check of maxval into
// permutations that take twice the time of these narrowing moves. Every
// bit any sample has is gathered, for one three-way OR a pair of vectors:
// no sample is above maxval where their OR is not, and at the maxvals of
// whole bytes (255, 65535) the converse holds too; only elsewhere may a row
// need the exact search.
CPU_TARGET_AVX512BW std::size_t to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                                         gray maxval) {
    const __m256i big_endian = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                                7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    __m512i bits = _mm512_setzero_si512();
    std::size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m512i a = _mm512_loadu_si512(row + x), b = _mm512_loadu_si512(row + x + 16);
        bits = _mm512_ternarylogic_epi32(bits, a, b, 0xfe);
        if (bytes_per_sample == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + x), _mm512_cvtepi32_epi8(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + x + 16), _mm512_cvtepi32_epi8(b));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 2 * x),
                                _mm256_shuffle_epi8(_mm512_cvtepi32_epi16(a), big_endian));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 2 * x + 32),
                                _mm256_shuffle_epi8(_mm512_cvtepi32_epi16(b), big_endian));
        }
    }
    const std::size_t rest = to_bytes_loop(row + x, bytes + bytes_per_sample * x, n - x, bytes_per_sample, maxval);
    // A sample above maxval among the vectors' comes before any in the rest.
    if (static_cast<gray>(_mm512_reduce_or_epi32(bits)) > maxval) return first_above_loop(row, n, maxval);
    return rest == n - x ? n : x + rest;
}

CPU_TARGET_AVX512BW std::size_t first_above(const gray* row, std::size_t n, gray maxval) {
    return first_above_loop(row, n, maxval);
}

}  // namespace

extern const RawSampleFunctions AVX512_RAW_SAMPLES = {from_bytes, to_bytes, first_above};

}  // namespace graymap_internal

#endif
