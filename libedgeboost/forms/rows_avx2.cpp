// The AVX2 row form: samples up to 255 sixteen at a time in 16-bit lanes,
// larger ones eight at a time by the estimate without divisions, with
// fused multiply-adds, and the rule's own arithmetic where the estimate
// lies near an integer (row_arithmetic.h).
#include "row_forms.h"

#if defined(CPU_X86)
#include <immintrin.h>

namespace edgeboost_internal {

namespace {

CPU_TARGET_AVX2_FMA inline __m256i load8(const gray* row, int x) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
}

// Both kinds of arithmetic work in blocks of columns from column 0, each
// column's three samples summed once, the sums at x - 1 and x + 1 shifted
// in from the blocks beside it; column 0 is computed but never stored.
CPU_TARGET_AVX2_FMA inline __m256i all_but_column_0() { return _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0); }

CPU_TARGET_AVX2_FMA inline __m256i column_sums8(const gray* previous, const gray* current, const gray* next, int x) {
    return _mm256_add_epi32(_mm256_add_epi32(load8(previous, x), load8(current, x)), load8(next, x));
}

// Sixteen 32-bit lanes from x in 16-bit lanes, in the order the pack leaves
// them in, [x..x+3, x+8..x+11 | x+4..x+7, x+12..x+15], which the unpacks
// at the end undo.
CPU_TARGET_AVX2_FMA inline __m256i packed16(__m256i low, __m256i high) { return _mm256_packus_epi32(low, high); }

// The sums of sixteen columns' three samples from x, in 16-bit lanes in
// column order.
CPU_TARGET_AVX2_FMA inline __m256i column_sums16(const gray* previous, const gray* current, const gray* next, int x) {
    return _mm256_permute4x64_epi64(
        packed16(column_sums8(previous, current, next, x), column_sums8(previous, current, next, x + 8)), 0xD8);
}

template <SmallArithmetic ARITHMETIC>
CPU_TARGET_AVX2_FMA inline __m256i small_samples16(__m256i v, __m256i sum, const SmallQuotient& k, __m256i top) {
    if constexpr (ARITHMETIC == WHOLE)
        return _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(10)), sum),
                                                 _mm256_setzero_si256()),
                                top);
    __m256i x = _mm256_sub_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(SMALL_CENTRE_FACTOR)),
                                 _mm256_mullo_epi16(sum, _mm256_set1_epi16(static_cast<short>(k.sum_factor))));
    x = _mm256_add_epi16(x, _mm256_set1_epi16(static_cast<short>(k.bias)));
    if constexpr (ARITHMETIC == DIVIDED_UP_ABOVE_MEAN)
        x = _mm256_sub_epi16(x, _mm256_cmpgt_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(9)), sum));
    const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(k.magic))),
                                       _mm_cvtsi32_si128(k.shift));
    return _mm256_min_epu16(_mm256_subs_epu16(q, _mm256_set1_epi16(static_cast<short>(k.lift))), top);
}

// Blocks of sixteen columns. The neighbours' sums come from the column
// sums in column order, where one exchange of halves serves the block's
// right neighbours and the next block's left ones; the sums then go back to
// the pack's order, the centres' order.
template <SmallArithmetic ARITHMETIC>
CPU_TARGET_AVX2_FMA void small_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                                   const RowPlan& plan) {
    const SmallQuotient& k = plan.small;
    const __m256i top = _mm256_set1_epi16(static_cast<short>(plan.maxval)), zero = _mm256_setzero_si256();
    int x = 1;
    if (width >= 32) {
        __m256i here = column_sums16(previous, current, next, 0);
        __m256i halves_before = _mm256_permute2x128_si256(zero, here, 0x21);
        for (x = 0; x + 32 <= width; x += 16) {
            const __m256i after = column_sums16(previous, current, next, x + 16);
            const __m256i halves_after = _mm256_permute2x128_si256(here, after, 0x21);
            const __m256i left = _mm256_alignr_epi8(here, halves_before, 14);
            const __m256i right = _mm256_alignr_epi8(halves_after, here, 2);
            const __m256i sum = _mm256_permute4x64_epi64(_mm256_add_epi16(_mm256_add_epi16(left, here), right), 0xD8);
            const __m256i v = packed16(load8(current, x), load8(current, x + 8));
            const __m256i q = small_samples16<ARITHMETIC>(v, sum, k, top);
            const __m256i low = _mm256_unpacklo_epi16(q, zero);
            if (x == 0)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(out), all_but_column_0(), low);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_unpackhi_epi16(q, zero));
            halves_before = halves_after;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

// The rule's own arithmetic on four lanes (rows_sse2.cpp has it spelt out).
CPU_TARGET_AVX2_FMA inline __m128i rule4(__m128i v, __m128i sum, __m256d w, __m256d c) {
    const __m256d t = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sum), w), _mm256_set1_pd(9.0));
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(v), t), c), _mm256_set1_pd(0.5)));
}

// The biased, clamped estimate of four lanes.
CPU_TARGET_AVX2_FMA inline __m256d estimate4(__m128i v, __m128i sum, const LargeEstimate& e) {
    const __m256d y =
        _mm256_fmadd_pd(_mm256_cvtepi32_pd(v), _mm256_set1_pd(e.a),
                        _mm256_fnmadd_pd(_mm256_cvtepi32_pd(sum), _mm256_set1_pd(e.b), _mm256_set1_pd(e.low_end)));
    return _mm256_min_pd(_mm256_max_pd(y, _mm256_set1_pd(e.low_end)), _mm256_set1_pd(e.high_end));
}

// Eight clamped samples from their centres and neighbourhood sums.
CPU_TARGET_AVX2_FMA inline __m256i large_samples8(__m256i v, __m256i s, const LargeEstimate& e, __m256d w, __m256d c,
                                                  __m256i top) {
    const __m256 low = _mm256_castpd_ps(estimate4(_mm256_castsi256_si128(v), _mm256_castsi256_si128(s), e));
    const __m256 high = _mm256_castpd_ps(estimate4(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(s, 1), e));
    // The odd and even 32-bit halves of the eight doubles, in order.
    const __m256i q =
        _mm256_sub_epi32(_mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8),
                         _mm256_set1_epi32(FIXED_POINT_HIGH));
    const __m256i fraction = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xD8);
    // Within NEAR_INTEGER of an integer: fraction + NEAR_INTEGER, modulo
    // 2^32, is below 2 NEAR_INTEGER (a power of 2).
    const __m256i window = _mm256_add_epi32(fraction, _mm256_set1_epi32(NEAR_INTEGER));
    const __m256i near =
        _mm256_cmpeq_epi32(_mm256_and_si256(window, _mm256_set1_epi32(-2 * NEAR_INTEGER)), _mm256_setzero_si256());
    if (__builtin_expect(_mm256_movemask_epi8(near) == 0, 1)) return q;
    const __m128i r_low = rule4(_mm256_castsi256_si128(v), _mm256_castsi256_si128(s), w, c);
    const __m128i r_high = rule4(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(s, 1), w, c);
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(r_low), r_high, 1);
    return _mm256_min_epi32(_mm256_max_epi32(r, _mm256_setzero_si256()), top);
}

// Blocks of eight columns.
CPU_TARGET_AVX2_FMA void large_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                                   const RowPlan& plan) {
    const __m256d w = _mm256_set1_pd(plan.weight), c = _mm256_set1_pd(plan.complement);
    const LargeEstimate& e = plan.large;
    const __m256i top = _mm256_set1_epi32(static_cast<int>(plan.maxval));
    int x = 1;
    if (width >= 16) {
        __m256i before = _mm256_setzero_si256();
        __m256i here = column_sums8(previous, current, next, 0);
        for (x = 0; x + 16 <= width; x += 8) {
            const __m256i after = column_sums8(previous, current, next, x + 8);
            // Shifted by one column across the 128-bit halves.
            const __m256i left = _mm256_alignr_epi8(here, _mm256_permute2x128_si256(before, here, 0x21), 12);
            const __m256i right = _mm256_alignr_epi8(_mm256_permute2x128_si256(here, after, 0x21), here, 4);
            const __m256i s = _mm256_add_epi32(_mm256_add_epi32(left, here), right);
            const __m256i q = large_samples8(load8(current, x), s, e, w, c, top);
            if (x == 0)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(out), all_but_column_0(), q);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), q);
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

}  // namespace

// The form, one kernel for each kind of arithmetic, made from its
// templates.
extern const RowFunctions AVX2_ROWS = {large_row, small_row<WHOLE>, small_row<DIVIDED>,
                                       small_row<DIVIDED_UP_ABOVE_MEAN>};

}  // namespace edgeboost_internal

#endif
