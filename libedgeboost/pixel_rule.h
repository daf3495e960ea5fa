// The pixel rule of the enhancement, in its one readable form. Any faster
// version of it must give the same sample for every input.
#ifndef EDGEBOOST_PIXEL_RULE_H
#define EDGEBOOST_PIXEL_RULE_H

#include <cstdint>

#include "sample.h"

namespace edgeboost_internal {

// The weight of a level from 1 to 9: the level divided by 10 in double
// precision, then rounded to single precision. For level 5 it is exactly
// 0.5; for level 2 it lies slightly above two tenths.
inline float level_weight(int level) { return static_cast<float>(level / 10.0); }

// The complement of a weight: 1 minus the stored weight, in single precision.
inline float weight_complement(float weight) { return static_cast<float>(1.0 - weight); }

// The enhanced value of a sample v whose 3x3 neighbourhood (v included) sums
// to sum: v moved away from the neighbourhood mean sum / 9 by weight /
// complement times their difference, rounded half up and clamped to 0 to
// maxval. The arithmetic is double precision in exactly this order; the
// single-precision weight and complement are part of the result, so a
// different order, wider intermediates or a fused multiply-add change
// samples (see the level-2 cases in the tests).
inline gray enhance_pixel(gray v, std::int32_t sum, float weight, float complement, gray maxval) {
    const double moved = (v - sum * static_cast<double>(weight) / 9) / static_cast<double>(complement) + 0.5;
    const std::int32_t q = static_cast<std::int32_t>(moved);  // truncates toward zero
    if (q < 0) return 0;
    if (static_cast<gray>(q) > maxval) return maxval;
    return static_cast<gray>(q);
}

}  // namespace edgeboost_internal

#endif
