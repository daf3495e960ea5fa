// Raw sample conversion: plain loops that the compiler turns into vector
// code, built once for the baseline and once each for AVX2 and AVX-512 on
// x86, with the form picked at run time as the row computation's is.
#include "raw_samples.h"

#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#if !defined(__clang__)
// GCC 12's AVX-512 headers trip this warning on their own placeholder values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace {

// The bodies, inlined into each form below and vectorised there.
#define INLINE inline __attribute__((always_inline))

INLINE std::size_t first_above(const gray* row, std::size_t n, gray maxval) {
    // Any sample above maxval, found without a branch a sample, then where.
    gray largest = 0;
    for (std::size_t x = 0; x < n; ++x) largest = row[x] > largest ? row[x] : largest;
    if (largest <= maxval) return n;
    std::size_t x = 0;
    while (row[x] <= maxval) ++x;
    return x;
}

INLINE std::size_t from_bytes(const unsigned char* __restrict bytes, gray* __restrict row, std::size_t n,
                              int bytes_per_sample, gray maxval) {
    if (bytes_per_sample == 1) {
        for (std::size_t x = 0; x < n; ++x) row[x] = bytes[x];
    } else {
        for (std::size_t x = 0; x < n; ++x) row[x] = static_cast<gray>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
    }
    // A full-range maxval admits every value the bytes can hold.
    if (maxval == 255 || maxval == 65535) return n;
    return first_above(row, n, maxval);
}

INLINE std::size_t to_bytes(const gray* __restrict row, unsigned char* __restrict bytes, std::size_t n,
                            int bytes_per_sample, gray maxval) {
    // The largest sample comes with the conversion, for the cost of a
    // maximum a vector; where a sample is above maxval, which is the first.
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
    return largest <= maxval ? n : first_above(row, n, maxval);
}

typedef std::size_t (*FromBytes)(const unsigned char*, gray*, std::size_t, int, gray);
typedef std::size_t (*ToBytes)(const gray*, unsigned char*, std::size_t, int, gray);
typedef std::size_t (*FirstAbove)(const gray*, std::size_t, gray);

std::size_t baseline_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

std::size_t baseline_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                             gray maxval) {
    return to_bytes(row, bytes, n, bytes_per_sample, maxval);
}

std::size_t baseline_first_above(const gray* row, std::size_t n, gray maxval) { return first_above(row, n, maxval); }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define EDGEBOOST_X86 1

#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f,avx512bw")))

AVX2 std::size_t avx2_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                 gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

AVX2 std::size_t avx2_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                              gray maxval) {
    return to_bytes(row, bytes, n, bytes_per_sample, maxval);
}

AVX2 std::size_t avx2_first_above(const gray* row, std::size_t n, gray maxval) { return first_above(row, n, maxval); }

AVX512 std::size_t avx512_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                     gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

// Written out, as GCC 12 vectorises the loop with its check of maxval into
// permutations that take twice the time of these narrowing moves. Every
// bit any sample has is gathered, for one three-way OR a pair of vectors:
// no sample is above maxval where their OR is not, and at the maxvals of
// whole bytes (255, 65535) the converse holds too; only elsewhere may a row
// need the exact search.
AVX512 std::size_t avx512_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                                  gray maxval) {
    const __m256i big_endian = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                                                4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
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
    const std::size_t rest = to_bytes(row + x, bytes + bytes_per_sample * x, n - x, bytes_per_sample, maxval);
    if (rest != n - x) return x + rest;
    return static_cast<gray>(_mm512_reduce_or_epi32(bits)) <= maxval ? n : first_above(row, n, maxval);
}

AVX512 std::size_t avx512_first_above(const gray* row, std::size_t n, gray maxval) {
    return first_above(row, n, maxval);
}
#endif

FromBytes from_bytes_form = nullptr;
ToBytes to_bytes_form = nullptr;
FirstAbove first_above_form = nullptr;

void choose_forms() {
    from_bytes_form = baseline_from_bytes;
    to_bytes_form = baseline_to_bytes;
    first_above_form = baseline_first_above;
#ifdef EDGEBOOST_X86
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        from_bytes_form = avx512_from_bytes;
        to_bytes_form = avx512_to_bytes;
        first_above_form = avx512_first_above;
    } else if (__builtin_cpu_supports("avx2")) {
        from_bytes_form = avx2_from_bytes;
        to_bytes_form = avx2_to_bytes;
        first_above_form = avx2_first_above;
    }
#endif
}

}  // namespace

std::size_t samples_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                               gray maxval) {
    if (from_bytes_form == nullptr) choose_forms();
    return from_bytes_form(bytes, row, n, bytes_per_sample, maxval);
}

std::size_t samples_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                             gray maxval) {
    if (to_bytes_form == nullptr) choose_forms();
    return to_bytes_form(row, bytes, n, bytes_per_sample, maxval);
}

std::size_t first_sample_above(const gray* row, std::size_t n, gray maxval) {
    if (first_above_form == nullptr) choose_forms();
    return first_above_form(row, n, maxval);
}
