// The plain reader's fast path. Text is classified 64 bytes at a time into
// bit masks of digits and white space; each number's first and last digit
// are then the lowest set bits of two masks, and its value comes from one
// 8-byte load. No branch depends on a number's length, which is what makes
// the byte-at-a-time loop slow: it mispredicts the end of nearly every
// number. Where SSE2 is missing, nothing is taken here.
#include "plain_samples.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t CHUNK = 64;

#if defined(__SSE2__)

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

#endif

}  // namespace

std::size_t samples_from_text(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                              std::size_t* consumed) {
    std::size_t n = 0;
    *consumed = 0;
#if defined(__SSE2__)
    // Every chunk starts where no number runs on from before it.
    std::size_t at = 0;
    while (n < wanted && length - at >= CHUNK + PLAIN_FAST_DIGITS) {
        std::uint64_t digits, spaces;
        classify(text + at, &digits, &spaces);
        const std::uint64_t other = ~(digits | spaces);
        const std::uint64_t before_other = other != 0 ? (other & (0 - other)) - 1 : ~std::uint64_t{0};
        // A number starts at a digit after a non-digit, and is complete at a
        // digit followed by white space, before anything else.
        std::uint64_t starts = digits & ~(digits << 1);
        std::uint64_t ends = digits & (spaces >> 1) & (before_other >> 1);
        for (; ends != 0 && n < wanted; starts &= starts - 1, ends &= ends - 1) {
            const std::size_t first = static_cast<std::size_t>(__builtin_ctzll(starts));
            const std::size_t last = static_cast<std::size_t>(__builtin_ctzll(ends));
            if (last - first + 1 > PLAIN_FAST_DIGITS) return n;
            const gray value = digits_value(text + at + first, last - first + 1);
            if (value > maxval) return n;
            row[n++] = value;
            *consumed = at + last + 1;
        }
        if (*consumed > at) {
            at = *consumed;  // the next chunk starts at the white space after it
        } else if (other != 0) {
            return n;
        } else if (starts == 0) {
            at += CHUNK;  // white space only
            *consumed = at;
        } else if (starts != 1) {
            at += static_cast<std::size_t>(__builtin_ctzll(starts));  // a number runs past the chunk
            *consumed = at;
        } else {
            return n;  // a number longer than the chunk
        }
    }
#else
    (void)text;
    (void)length;
    (void)row;
    (void)wanted;
    (void)maxval;
#endif
    return n;
}
