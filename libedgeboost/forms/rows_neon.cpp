// The NEON row form of ARM64: samples up to 255 eight at a time in 16-bit
// lanes, larger ones by the rule's own double operations two at a time.
#include "row_forms.h"

#if defined(CPU_ARM64)
#include <arm_neon.h>

namespace edgeboost_internal {

namespace {

// Eight 32-bit lanes from x in 16-bit lanes: the low halves, which hold
// samples up to 255 and sums of three of them whole.
inline uint16x8_t narrowed8(uint32x4_t low, uint32x4_t high) {
    return vuzp1q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
}

inline uint32x4_t column_sums4(const gray* previous, const gray* current, const gray* next, int x) {
    return vaddq_u32(vaddq_u32(vld1q_u32(previous + x), vld1q_u32(current + x)), vld1q_u32(next + x));
}

template <SmallArithmetic ARITHMETIC>
inline uint16x8_t small_samples8(uint16x8_t v, uint16x8_t sum, const SmallQuotient& k, uint16x8_t top) {
    if constexpr (ARITHMETIC == WHOLE) {
        const int16x8_t q = vsubq_s16(vreinterpretq_s16_u16(vmulq_n_u16(v, 10)), vreinterpretq_s16_u16(sum));
        return vreinterpretq_u16_s16(vminq_s16(vmaxq_s16(q, vdupq_n_s16(0)), vreinterpretq_s16_u16(top)));
    }
    uint16x8_t x = vmlsq_n_u16(vmulq_n_u16(v, SMALL_CENTRE_FACTOR), sum, k.sum_factor);
    x = vaddq_u16(x, vdupq_n_u16(k.bias));
    // The comparison's mask is all ones, minus one.
    if constexpr (ARITHMETIC == DIVIDED_UP_ABOVE_MEAN) x = vsubq_u16(x, vcgtq_u16(vmulq_n_u16(v, 9), sum));
    const uint16x8_t magic = vdupq_n_u16(k.magic);
    const uint32x4_t low = vmull_u16(vget_low_u16(x), vget_low_u16(magic)), high = vmull_high_u16(x, magic);
    const uint16x8_t q = vshlq_u16(vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)),
                                   vdupq_n_s16(static_cast<std::int16_t>(-k.shift)));
    return vminq_u16(vqsubq_u16(q, vdupq_n_u16(k.lift)), top);
}

// Blocks of eight columns from column 0, each block's column sums once, its
// neighbours' shifted in from the blocks beside it. Column 0 is computed
// but left as it was.
template <SmallArithmetic ARITHMETIC>
void small_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, const RowPlan& plan) {
    const SmallQuotient& k = plan.small;
    const uint16x8_t top = vdupq_n_u16(static_cast<std::uint16_t>(plan.maxval));
    int x = 1;
    if (width >= 16) {
        uint16x8_t before = vdupq_n_u16(0);
        uint16x8_t here = narrowed8(column_sums4(previous, current, next, 0), column_sums4(previous, current, next, 4));
        for (x = 0; x + 16 <= width; x += 8) {
            const uint16x8_t after =
                narrowed8(column_sums4(previous, current, next, x + 8), column_sums4(previous, current, next, x + 12));
            const uint16x8_t sum = vaddq_u16(vaddq_u16(vextq_u16(before, here, 7), here), vextq_u16(here, after, 1));
            const uint16x8_t v = narrowed8(vld1q_u32(current + x), vld1q_u32(current + x + 4));
            const uint16x8_t q = small_samples8<ARITHMETIC>(v, sum, k, top);
            uint32x4_t low = vmovl_u16(vget_low_u16(q));
            if (x == 0) low = vsetq_lane_u32(out[0], low, 0);
            vst1q_u32(out + x, low);
            vst1q_u32(out + x + 4, vmovl_high_u16(q));
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

inline uint32x4_t sum4(const gray* p, const gray* c, const gray* n, int x) {
    uint32x4_t s = vaddq_u32(vaddq_u32(vld1q_u32(p + x - 1), vld1q_u32(p + x)), vld1q_u32(p + x + 1));
    s = vaddq_u32(s, vaddq_u32(vaddq_u32(vld1q_u32(c + x - 1), vld1q_u32(c + x)), vld1q_u32(c + x + 1)));
    return vaddq_u32(s, vaddq_u32(vaddq_u32(vld1q_u32(n + x - 1), vld1q_u32(n + x)), vld1q_u32(n + x + 1)));
}

// The rule before the clamp, on two lanes widened to 64 bits, as the SSE2
// form computes it: the sums and centres, at most 9 * 65535, widen exactly
// to double; the truncated value fits an int32, so narrowing keeps it, and
// the signed clamp equals the rule's.
inline int32x2_t rule2(int64x2_t v, int64x2_t sum, float64x2_t w, float64x2_t c) {
    const float64x2_t t = vdivq_f64(vmulq_f64(vcvtq_f64_s64(sum), w), vdupq_n_f64(9.0));
    const float64x2_t moved = vaddq_f64(vdivq_f64(vsubq_f64(vcvtq_f64_s64(v), t), c), vdupq_n_f64(0.5));
    return vmovn_s64(vcvtq_s64_f64(moved));  // truncates toward zero
}

void large_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, const RowPlan& plan) {
    const float64x2_t w = vdupq_n_f64(plan.weight), c = vdupq_n_f64(plan.complement);
    const int32x4_t top = vdupq_n_s32(static_cast<std::int32_t>(plan.maxval));
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const int32x4_t v = vreinterpretq_s32_u32(vld1q_u32(current + x));
        const int32x4_t s = vreinterpretq_s32_u32(sum4(previous, current, next, x));
        const int32x2_t low = rule2(vmovl_s32(vget_low_s32(v)), vmovl_s32(vget_low_s32(s)), w, c);
        const int32x2_t high = rule2(vmovl_high_s32(v), vmovl_high_s32(s), w, c);
        const int32x4_t q = vminq_s32(vmaxq_s32(vcombine_s32(low, high), vdupq_n_s32(0)), top);
        vst1q_u32(out + x, vreinterpretq_u32_s32(q));
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

}  // namespace

// The form, one kernel for each kind of arithmetic, made from its
// templates.
extern const RowFunctions NEON_ROWS = {large_row, small_row<WHOLE>, small_row<DIVIDED>,
                                       small_row<DIVIDED_UP_ABOVE_MEAN>};

}  // namespace edgeboost_internal

#endif
