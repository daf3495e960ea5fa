// The SSE2 form of the plain reader's fast path, which every x86 processor
// of the layer's builds runs: a number at a time, each from one 8-byte load.
#include "plain_sample_chunks.h"

#if defined(CPU_X86)
#include <emmintrin.h>

#include <cstring>

namespace graymap_internal {

namespace {

// Bit i of *digits is set when p[i] is '0' to '9', of *spaces when it is
// one of the six white-space characters (tab to CR, and the blank).
CPU_TARGET_SSE2 void classify(const char* p, std::uint64_t* digits, std::uint64_t* spaces) {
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

CPU_TARGET_SSE2 std::size_t take_samples(const char* text, std::size_t length, gray* row, std::size_t wanted,
                                         gray maxval, std::size_t* consumed) {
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

}  // namespace

extern const PlainTextFunctions SSE2_PLAIN_TEXT = {take_samples};

}  // namespace graymap_internal

#endif
