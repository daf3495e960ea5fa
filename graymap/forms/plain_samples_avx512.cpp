// The AVX-512 form of the plain reader's fast path, on x86-64 processors
// with AVX-512BW, POPCNT, LZCNT and BMI: the value at every position of a
// chunk at once, kept where numbers end.
#include "plain_sample_chunks.h"

#if defined(CPU_X86) && defined(__x86_64__)
#include <immintrin.h>

namespace graymap_internal {

namespace {

// The 128 bytes before:x moved up by count bytes, the top 64 of them: byte
// i of the result is byte i - count of x, or of before's end.
template <int count>
CPU_TARGET_AVX512BW_BITS __m512i bytes_up(__m512i x, __m512i before) {
    return _mm512_alignr_epi8(x, _mm512_alignr_epi64(x, before, 6), 16 - count);
}

// value[r] lane j is the number that ends at byte 16 r + j, if it has at
// most 8 digits. With d the digits' values (0 elsewhere), pairs
// p[i] = d[i] + 10 d[i - 1] need no care, as digits next to each other
// belong to one number; fours add 100 p[i - 2] where i - 2 is still in the
// number, eights 10000 q[i - 4]. Each step in the narrowest lanes that hold
// it: bytes, then 16 bits, then 32.
CPU_TARGET_AVX512BW_BITS void values_at_every_position(__m512i d, std::uint64_t runs_of_3, std::uint64_t runs_of_5,
                                                       __m512i value[4]) {
    const __m512i none = _mm512_setzero_si512();
    // 10 d in bytes: d is at most 9, so no bit crosses into the next byte.
    const __m512i earlier_d = bytes_up<1>(d, none);
    const __m512i ten_earlier_d = _mm512_add_epi8(_mm512_slli_epi16(earlier_d, 3), _mm512_slli_epi16(earlier_d, 1));
    const __m512i p = _mm512_add_epi8(d, ten_earlier_d);
    const __m512i p0 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(p));
    const __m512i p1 = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(p, 1));
    const __m512i hundred = _mm512_set1_epi16(100);
    const __m512i q0 = _mm512_mask_add_epi16(p0, static_cast<__mmask32>(runs_of_3), p0,
                                             _mm512_mullo_epi16(bytes_up<4>(p0, none), hundred));
    const __m512i q1 = _mm512_mask_add_epi16(p1, static_cast<__mmask32>(runs_of_3 >> 32), p1,
                                             _mm512_mullo_epi16(bytes_up<4>(p1, p0), hundred));
    const __m512i q[4] = {
        _mm512_cvtepu16_epi32(_mm512_castsi512_si256(q0)), _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(q0, 1)),
        _mm512_cvtepu16_epi32(_mm512_castsi512_si256(q1)), _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(q1, 1))};
    const __m512i ten_thousand = _mm512_set1_epi32(10000);
    for (int r = 0; r < 4; ++r)
        value[r] = _mm512_mask_add_epi32(q[r], static_cast<__mmask16>(runs_of_5 >> (16 * r)), q[r],
                                         _mm512_mullo_epi32(bytes_up<16>(q[r], r > 0 ? q[r - 1] : none), ten_thousand));
}

// Stores the values where ends has a bit, packed in order, from row[n];
// returns n plus their count.
CPU_TARGET_AVX512BW_BITS std::size_t store_values(const __m512i value[4], std::uint64_t ends, gray* row,
                                                  std::size_t n) {
    for (int r = 0; r < 4; ++r) {
        const __mmask16 kept = static_cast<__mmask16>(ends >> (16 * r));
        const int count = __builtin_popcount(kept);
        _mm512_mask_storeu_epi32(row + n, static_cast<__mmask16>((1u << count) - 1),
                                 _mm512_maskz_compress_epi32(kept, value[r]));
        n += static_cast<std::size_t>(count);
    }
    return n;
}

CPU_TARGET_AVX512BW_BITS std::size_t take_samples(const char* text, std::size_t length, gray* row, std::size_t wanted,
                                                  gray maxval, std::size_t* consumed) {
    const __m512i zero = _mm512_set1_epi8('0'), nine = _mm512_set1_epi8(9);
    const __m512i tab = _mm512_set1_epi8('\t'), four = _mm512_set1_epi8(4), blank = _mm512_set1_epi8(' ');
    const __m512i largest = _mm512_set1_epi32(static_cast<int>(maxval));
    std::size_t n = 0, at = 0, done = 0;
    for (bool more = true; more && n < wanted && length - at >= CHUNK + PLAIN_FAST_DIGITS;) {
        const __m512i v = _mm512_loadu_si512(text + at);
        const std::uint64_t digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, zero), nine);
        const std::uint64_t spaces =
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, tab), four) | _mm512_cmpeq_epi8_mask(v, blank);
        const std::uint64_t other = ~(digits | spaces);
        const std::uint64_t starts = digits & ~(digits << 1);
        std::uint64_t ends = digits & (spaces >> 1) & (before(other) >> 1);
        // Runs of at least 2, 3, 4, 5, 8 and 9 digits, by where they end.
        const std::uint64_t runs_of_2 = digits & (digits << 1), runs_of_4 = runs_of_2 & (runs_of_2 << 2);
        const std::uint64_t runs_of_3 = runs_of_2 & (digits << 2), runs_of_5 = runs_of_4 & (digits << 4);
        const std::uint64_t runs_of_9 = runs_of_4 & (runs_of_4 << 4) & (digits << 8);
        __m512i value[4];
        values_at_every_position(_mm512_maskz_sub_epi8(digits, v, zero), runs_of_3, runs_of_5, value);
        // One comparison tells whether any number is above maxval; which
        // is the first matters only on the rare path. The loop goes on from
        // the first number longer than 8 digits or above maxval, and takes
        // no more than are wanted. The common path keeps the next chunk's
        // place hanging on the masks alone, not on the values.
        __m512i largest_value = _mm512_maskz_mov_epi32(static_cast<__mmask16>(ends), value[0]);
        for (int r = 1; r < 4; ++r)
            largest_value =
                _mm512_mask_max_epu32(largest_value, static_cast<__mmask16>(ends >> (16 * r)), largest_value, value[r]);
        const bool any_above = _mm512_cmpgt_epu32_mask(largest_value, largest) != 0;
        if (__builtin_expect(any_above || (ends & runs_of_9) != 0 ||
                                 static_cast<std::size_t>(__builtin_popcountll(ends)) > wanted - n,
                             0)) {
            std::uint64_t offenders = ends & runs_of_9;
            for (int r = 0; r < 4; ++r)
                offenders |= static_cast<std::uint64_t>(_mm512_mask_cmpgt_epu32_mask(
                                 static_cast<__mmask16>(ends >> (16 * r)), value[r], largest))
                             << (16 * r);
            if (offenders != 0) ends &= (offenders & (0 - offenders)) - 1;
            while (static_cast<std::size_t>(__builtin_popcountll(ends)) > wanted - n)
                ends &= ~(std::uint64_t{1} << (63 - __builtin_clzll(ends)));
            n = store_values(value, ends, row, n);
            if (ends != 0) done = at + static_cast<std::size_t>(64 - __builtin_clzll(ends));
            *consumed = done;
            return n;
        }
        n = store_values(value, ends, row, n);
        if (ends != 0) done = at + static_cast<std::size_t>(64 - __builtin_clzll(ends));
        more = next_chunk(&at, &done, other, starts);
    }
    *consumed = done;
    return n;
}

}  // namespace

extern const PlainTextFunctions AVX512_PLAIN_TEXT = {take_samples};

}  // namespace graymap_internal

#endif
