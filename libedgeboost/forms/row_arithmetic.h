// The two kinds of arithmetic the vector row forms compute in, each with
// the reason it gives exactly the rule's samples, and the constants a level
// and maxval give them, which the pass works out once for an image
// (plan_rows). Every vector form computes samples up to 255 in 16-bit
// whole numbers, and larger ones in double precision.
#ifndef EDGEBOOST_ROW_ARITHMETIC_H
#define EDGEBOOST_ROW_ARITHMETIC_H

#include <cstdint>

#include "sample.h"

namespace edgeboost_internal {

// Samples up to 255: the rule in whole numbers.
//
// With exact tenths, the rule's value before truncation is X + 1/2, where
// X = (90 v - L S) / D and D = 9 (10 - L) at level L. The single-precision
// weight and complement move the rule's value off X by at most 5.4e-4 (at
// level 9), while an X that is not a half lies at least 0.006 from one. X
// is exactly a half only at levels 2 and 6 (where D is even and D / 2
// divides 90 v - L S), and there the weight's rounding error decides:
// at level 2 the rule's value lies just below the half (a centre of 0
// clamps to 0 either way), at level 6 just above it exactly when the centre
// lies above its neighbourhood's mean (9 v > S). So the sample is
// floor((90 v - L S + h) / D), clamped to 0 and maxval, where h is
// (D - 1) / 2 rounded down, plus 1 at level 6 where 9 v > S. The tests
// compare this with the rule for every centre, every sum and every level.
//
// In 16-bit lanes: 90 v - L S lies between -2040 L and (90 - L) 255, and
// adding h + K D lifts it to an x from 0 to below 2^16, so that
// floor(x / D) is the high half of x times a magic number, shifted; the
// sample is that less K, with unsigned saturation clamping it at 0.
//
// At level 9, D is 9 and divides 90 v - 9 S: the sample is 10 v - S, the
// integer kernel -1 -1 -1 / -1 9 -1 / -1 -1 -1, clamped, with no division.
struct SmallQuotient {
    std::uint16_t sum_factor;  // L
    std::uint16_t bias;        // h + K D, without level 6's 1
    std::uint16_t magic;       // 2^(16 + shift) / D, rounded up
    std::uint16_t shift;
    std::uint16_t lift;  // K
};
constexpr std::uint16_t SMALL_CENTRE_FACTOR = 90;
constexpr gray SMALL_MAXVAL = 255;

// How a row of samples up to 255 is computed at a level.
enum SmallArithmetic { WHOLE, DIVIDED, DIVIDED_UP_ABOVE_MEAN };

constexpr SmallArithmetic small_arithmetic_of_level(int level) {
    return level == 9 ? WHOLE : level == 6 ? DIVIDED_UP_ABOVE_MEAN : DIVIDED;
}

constexpr SmallQuotient small_quotient_of_level(int level) {
    const long long d = 9 * (10 - level), h = (d - 1) / 2;
    const long long lift = (2040 * level - h + d - 1) / d;
    // The largest shift whose magic number fits 16 bits, the most exact.
    int shift = 0;
    while (((1LL << (17 + shift)) + d - 1) / d < 65536) ++shift;
    const long long magic = ((1LL << (16 + shift)) + d - 1) / d;
    return {static_cast<std::uint16_t>(level), static_cast<std::uint16_t>(h + lift * d),
            static_cast<std::uint16_t>(magic), static_cast<std::uint16_t>(shift), static_cast<std::uint16_t>(lift)};
}

// The magic number gives floor(x / D) for every x up to the largest the
// level meets, x_max: its error m D - 2^k is small enough that
// x_max (m D - 2^k) < 2^k.
constexpr bool small_quotient_is_exact(int level) {
    const SmallQuotient k = small_quotient_of_level(level);
    const long long d = 9 * (10 - level), power = 1LL << (16 + k.shift);
    const long long largest = (90 - level) * 255LL + k.bias + 1;
    return largest < 65536 && largest * (k.magic * d - power) < power;
}
static_assert(small_quotient_is_exact(1) && small_quotient_is_exact(2) && small_quotient_is_exact(3) &&
                  small_quotient_is_exact(4) && small_quotient_is_exact(5) && small_quotient_is_exact(6) &&
                  small_quotient_is_exact(7) && small_quotient_is_exact(8),
              "a level's magic number does not divide exactly");

// Samples above 255, AVX2 and AVX-512: the rule without its divisions.
//
// The estimate y = v a - sum b + 0.5, where a = 1 / c and b = w / (9 c) in
// double, with fused multiply-adds, and the rule's value each lie within
// 5e-10 of the exact quotient: every operand and intermediate is below 2^21
// in magnitude, so each of the few roundings is at most 2^-32, and the
// rule's division by c >= 0.1 scales its earlier, smaller errors by at most
// 10. So where the estimate lies more than NEAR_INTEGER (6e-8, a hundred
// times that bound) from every integer, both truncate alike. A vector with a
// lane nearer than that to an integer takes the rule's own arithmetic
// instead. Such lanes are rare: photo-like 16-bit rows at level 6 meet one
// in a thousand.
//
// The estimate is clamped to [0.5, maxval + 0.5], which makes its floor the
// clamped sample, and is computed plus FIXED_POINT_BIAS = 1.5 * 2^20, which
// puts the result in [2^20, 2^21) with an ulp of 2^-32: the double's high 32
// bits are then FIXED_POINT_HIGH plus the sample, and its low 32 bits the
// fraction in units of 2^-32. The clamp's ends lie halfway between
// integers, so a clamped lane never counts as near one.
constexpr double FIXED_POINT_BIAS = 1572864.0;
constexpr std::int32_t FIXED_POINT_HIGH = 0x41380000;
constexpr std::int32_t NEAR_INTEGER = 1 << 8;  // 2^-24, in units of 2^-32

struct LargeEstimate {
    double a, b, low_end, high_end;
};

inline LargeEstimate large_estimate(float weight, float complement, gray maxval) {
    return {1.0 / complement, weight / 9.0 / complement, FIXED_POINT_BIAS + 0.5, FIXED_POINT_BIAS + maxval + 0.5};
}

}  // namespace edgeboost_internal

#endif
