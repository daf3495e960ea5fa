// The plain reader's fast path. Text is classified 64 bytes at a time into
// bit masks of digits and white space, and the numbers are found from the
// masks, so that no branch depends on a number's length: the byte-at-a-time
// loop mispredicts the end of nearly every number. Two forms: one that
// takes a number at a time, each from one 8-byte load (SSE2, every x86), and
// one that computes the value at every position of a chunk at once and keeps
// those where numbers end (AVX-512, on x86-64 CPUs that have it, with
// POPCNT, LZCNT and BMI). Elsewhere nothing is taken here.
#include "plain_samples.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#if !defined(__clang__)
// GCC 12's AVX-512 headers trip this warning on their own placeholder values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define EDGEBOOST_AVX512 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace {

constexpr std::size_t CHUNK = 64;

#if defined(__SSE2__)

// Where the next chunk starts, at, when the last one is read up to done:
// after the last number taken from it, or past its white space, where done
// then moves too; false when the loop must stop, at anything else. other,
// starts: the chunk's bytes that are neither digit nor white space, and its
// first digits of numbers.
bool next_chunk(std::size_t* at, std::size_t* done, std::uint64_t other, std::uint64_t starts) {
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
std::uint64_t before(std::uint64_t other) { return other != 0 ? (other & (0 - other)) - 1 : ~std::uint64_t{0}; }

// Bit i of *digits is set when p[i] is '0' to '9', of *spaces when it is
// one of the six white-space characters (tab to CR, and the blank).
void classify(const char* p, std::uint64_t* digits, std::uint64_t* spaces) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4), blank = _mm_set1_epi8(' ');
    std::uint64_t d = 0, s = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // Unsigned v - '0' <= 9, and v - '\t' <= 4 or v == ' '.
        const __m128i digit = _mm_sub_epi8(v, zero);
        const __m128i control = _mm_sub_epi8(v, tab);
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit);
        const __m128i is_space =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(control, four), control), _mm_cmpeq_epi8(v, blank));
        d |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(is_digit))) << (16 * k);
        s |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(is_space))) << (16 * k);
    }
    *digits = d;
    *spaces = s;
}

// The value of the count (1 to 8) digits at p; the 8 bytes at p must be
// readable. The digits are moved to the top of a little-endian word, so that
// the bytes below them read as leading zeros; subtracting '0' borrows only
// upwards, from bytes past the number, which the shift drops. Then pairs,
// fours and the eight are combined by multiplications.
std::uint32_t digits_value(const char* p, std::size_t count) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w -= 0x3030303030303030u;
    w <<= 8 * (8 - count);
    w = w * 10 + (w >> 8);
    const std::uint64_t pairs = 0x000000FF000000FFu;
    w = ((w & pairs) * (100 + (1000000ull << 32)) + ((w >> 16) & pairs) * (1 + (10000ull << 32))) >> 32;
    return static_cast<std::uint32_t>(w);
}

std::size_t number_at_a_time(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                             std::size_t* consumed) {
    std::size_t n = 0, at = 0, done = 0;
    // Every chunk starts where no number runs on from before it.
    for (bool more = true; more && n < wanted && length - at >= CHUNK + PLAIN_FAST_DIGITS;) {
        std::uint64_t digits, spaces;
        classify(text + at, &digits, &spaces);
        const std::uint64_t other = ~(digits | spaces);
        // A number starts at a digit after a non-digit, and is complete at a
        // digit followed by white space, before anything else.
        const std::uint64_t starts = digits & ~(digits << 1);
        std::uint64_t first_digits = starts;
        std::uint64_t ends = digits & (spaces >> 1) & (before(other) >> 1);
        for (; ends != 0 && n < wanted; first_digits &= first_digits - 1, ends &= ends - 1) {
            const std::size_t first = static_cast<std::size_t>(__builtin_ctzll(first_digits));
            const std::size_t last = static_cast<std::size_t>(__builtin_ctzll(ends));
            if (last - first + 1 > PLAIN_FAST_DIGITS) break;
            const gray value = digits_value(text + at + first, last - first + 1);
            if (value > maxval) break;
            row[n++] = value;
            done = at + last + 1;
        }
        // Numbers left in ends: stopped before one the loop must read, or
        // all that were wanted are taken.
        more = ends == 0 && next_chunk(&at, &done, other, starts);
    }
    *consumed = done;
    return n;
}

#endif

#ifdef EDGEBOOST_AVX512
#define AVX512 __attribute__((target("avx512f,avx512bw,popcnt,lzcnt,bmi")))

// The 128 bytes before:x moved up by count bytes, the top 64 of them: byte
// i of the result is byte i - count of x, or of before's end.
template <int count>
AVX512 __m512i bytes_up(__m512i x, __m512i before) {
    return _mm512_alignr_epi8(x, _mm512_alignr_epi64(x, before, 6), 16 - count);
}

// value[r] lane j is the number that ends at byte 16 r + j, if it has at
// most 8 digits. With d the digits' values (0 elsewhere), pairs
// p[i] = d[i] + 10 d[i - 1] need no care, as digits next to each other
// belong to one number; fours add 100 p[i - 2] where i - 2 is still in the
// number, eights 10000 q[i - 4]. Each step in the narrowest lanes that hold
// it: bytes, then 16 bits, then 32.
AVX512 void values_at_every_position(__m512i d, std::uint64_t runs_of_3, std::uint64_t runs_of_5,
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
    const __m512i q[4] = {_mm512_cvtepu16_epi32(_mm512_castsi512_si256(q0)),
                          _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(q0, 1)),
                          _mm512_cvtepu16_epi32(_mm512_castsi512_si256(q1)),
                          _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(q1, 1))};
    const __m512i ten_thousand = _mm512_set1_epi32(10000);
    for (int r = 0; r < 4; ++r)
        value[r] = _mm512_mask_add_epi32(q[r], static_cast<__mmask16>(runs_of_5 >> (16 * r)), q[r],
                                         _mm512_mullo_epi32(bytes_up<16>(q[r], r > 0 ? q[r - 1] : none), ten_thousand));
}

// Stores the values where ends has a bit, packed in order, from row[n];
// returns n plus their count.
AVX512 std::size_t store_values(const __m512i value[4], std::uint64_t ends, gray* row, std::size_t n) {
    for (int r = 0; r < 4; ++r) {
        const __mmask16 kept = static_cast<__mmask16>(ends >> (16 * r));
        const int count = __builtin_popcount(kept);
        _mm512_mask_storeu_epi32(row + n, static_cast<__mmask16>((1u << count) - 1),
                                 _mm512_maskz_compress_epi32(kept, value[r]));
        n += static_cast<std::size_t>(count);
    }
    return n;
}

AVX512 std::size_t chunk_at_a_time(const char* text, std::size_t length, gray* row, std::size_t wanted,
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
            largest_value = _mm512_mask_max_epu32(largest_value, static_cast<__mmask16>(ends >> (16 * r)),
                                                  largest_value, value[r]);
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

#endif

// Where no form runs, the loop reads every sample.
std::size_t nothing_taken(const char*, std::size_t, gray*, std::size_t, gray, std::size_t* consumed) {
    *consumed = 0;
    return 0;
}

TextToSamples fastest = nullptr;

}  // namespace

unsigned cpu_features() {
    unsigned features = 0;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // LZCNT has no name that every compiler's __builtin_cpu_supports takes;
    // it is ABM's bit of CPUID's extended leaf. A CPU without it runs the
    // instruction as BSR, which gives other counts.
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0) features |= CPU_LZCNT;
    if (__builtin_cpu_supports("avx512f")) features |= CPU_AVX512F;
    if (__builtin_cpu_supports("avx512bw")) features |= CPU_AVX512BW;
    if (__builtin_cpu_supports("popcnt")) features |= CPU_POPCNT;
    if (__builtin_cpu_supports("bmi")) features |= CPU_BMI;
#endif
    return features;
}

TextToSamples plain_text_form(int index, unsigned features) {
#ifdef EDGEBOOST_AVX512
    // Every feature the form is compiled for, named in its AVX512 target.
    constexpr unsigned chunk_needs = CPU_AVX512F | CPU_AVX512BW | CPU_POPCNT | CPU_LZCNT | CPU_BMI;
#endif
    const TextToSamples forms[] = {
#if defined(__SSE2__)
        number_at_a_time,
#endif
#ifdef EDGEBOOST_AVX512
        (features & chunk_needs) == chunk_needs ? chunk_at_a_time : nullptr,
#endif
        nullptr};
    (void)features;
    return index >= 0 && index < static_cast<int>(sizeof forms / sizeof forms[0]) ? forms[index] : nullptr;
}

std::size_t samples_from_text(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                              std::size_t* consumed) {
    if (fastest == nullptr) {
        fastest = nothing_taken;
        for (int i = 0; plain_text_form(i) != nullptr; ++i) fastest = plain_text_form(i);
    }
    return fastest(text, length, row, wanted, maxval, consumed);
}
