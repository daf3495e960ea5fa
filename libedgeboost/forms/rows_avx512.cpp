// The AVX-512 row form: samples up to 255 thirty-two at a time in 16-bit
// lanes (AVX-512BW), larger ones sixteen at a time by the estimate without
// divisions, and the rule's own arithmetic where the estimate lies near an
// integer (row_arithmetic.h).
#include "row_forms.h"

#if defined(CPU_X86)
#include <immintrin.h>

namespace edgeboost_internal {

namespace {

CPU_TARGET_AVX512BW inline __m512i load16(const gray* row, int x) { return _mm512_loadu_si512(row + x); }

// Both kinds of arithmetic work in blocks of columns from column 0, each
// column's three samples summed once, the sums at x - 1 and x + 1 shifted
// in from the blocks beside it; column 0 is computed but never stored.
CPU_TARGET_AVX512BW inline __m512i column_sums16(const gray* previous, const gray* current, const gray* next, int x) {
    return _mm512_add_epi32(_mm512_add_epi32(load16(previous, x), load16(current, x)), load16(next, x));
}

// The neighbourhood sums of sixteen columns from those of the blocks
// before, at and after them.
CPU_TARGET_AVX512BW inline __m512i neighbourhood_sums16(__m512i before, __m512i here, __m512i after) {
    return _mm512_add_epi32(_mm512_add_epi32(_mm512_alignr_epi32(here, before, 15), here),
                            _mm512_alignr_epi32(after, here, 1));
}

CPU_TARGET_AVX512BW inline __mmask16 stored_lanes(int x) { return x == 0 ? 0xFFFE : 0xFFFF; }

template <SmallArithmetic ARITHMETIC>
CPU_TARGET_AVX512BW inline __m512i small_samples32(__m512i v, __m512i sum, const SmallQuotient& k, __m512i top) {
    if constexpr (ARITHMETIC == WHOLE)
        return _mm512_min_epi16(_mm512_max_epi16(_mm512_sub_epi16(_mm512_mullo_epi16(v, _mm512_set1_epi16(10)), sum),
                                                 _mm512_setzero_si512()),
                                top);
    __m512i x = _mm512_sub_epi16(_mm512_mullo_epi16(v, _mm512_set1_epi16(SMALL_CENTRE_FACTOR)),
                                 _mm512_mullo_epi16(sum, _mm512_set1_epi16(static_cast<short>(k.sum_factor))));
    x = _mm512_add_epi16(x, _mm512_set1_epi16(static_cast<short>(k.bias)));
    if constexpr (ARITHMETIC == DIVIDED_UP_ABOVE_MEAN)
        x = _mm512_mask_add_epi16(x, _mm512_cmpgt_epi16_mask(_mm512_mullo_epi16(v, _mm512_set1_epi16(9)), sum), x,
                                  _mm512_set1_epi16(1));
    const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(k.magic))),
                                       _mm_cvtsi32_si128(k.shift));
    return _mm512_min_epu16(_mm512_subs_epu16(q, _mm512_set1_epi16(static_cast<short>(k.lift))), top);
}

// Blocks of thirty-two columns: the sums in 32-bit lanes, then packed to
// 16 bits with the centres, in the pack's order within each 128-bit lane,
// which the unpacks at the end undo.
template <SmallArithmetic ARITHMETIC>
CPU_TARGET_AVX512BW void small_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                                   const RowPlan& plan) {
    const SmallQuotient& k = plan.small;
    const __m512i top = _mm512_set1_epi16(static_cast<short>(plan.maxval)), zero = _mm512_setzero_si512();
    int x = 1;
    if (width >= 48) {
        __m512i before = zero, here = column_sums16(previous, current, next, 0);
        for (x = 0; x + 48 <= width; x += 32) {
            const __m512i middle = column_sums16(previous, current, next, x + 16);
            const __m512i after = column_sums16(previous, current, next, x + 32);
            const __m512i sum = _mm512_packus_epi32(neighbourhood_sums16(before, here, middle),
                                                    neighbourhood_sums16(here, middle, after));
            const __m512i v = _mm512_packus_epi32(load16(current, x), load16(current, x + 16));
            const __m512i q = small_samples32<ARITHMETIC>(v, sum, k, top);
            _mm512_mask_storeu_epi32(out + x, stored_lanes(x), _mm512_unpacklo_epi16(q, zero));
            _mm512_storeu_si512(out + x + 16, _mm512_unpackhi_epi16(q, zero));
            before = middle;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

// The rule's own arithmetic on eight lanes (rows_sse2.cpp has it spelt out).
CPU_TARGET_AVX512BW inline __m256i rule8(__m256i v, __m256i sum, __m512d w, __m512d c) {
    const __m512d t = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(sum), w), _mm512_set1_pd(9.0));
    return _mm512_cvttpd_epi32(
        _mm512_add_pd(_mm512_div_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(v), t), c), _mm512_set1_pd(0.5)));
}

// The biased, clamped estimate of eight lanes.
CPU_TARGET_AVX512BW inline __m512d estimate8(__m256i v, __m256i sum, const LargeEstimate& e) {
    const __m512d y =
        _mm512_fmadd_pd(_mm512_cvtepi32_pd(v), _mm512_set1_pd(e.a),
                        _mm512_fnmadd_pd(_mm512_cvtepi32_pd(sum), _mm512_set1_pd(e.b), _mm512_set1_pd(e.low_end)));
    return _mm512_min_pd(_mm512_max_pd(y, _mm512_set1_pd(e.low_end)), _mm512_set1_pd(e.high_end));
}

// Sixteen clamped samples from their centres and neighbourhood sums.
CPU_TARGET_AVX512BW inline __m512i large_samples16(__m512i v, __m512i s, const LargeEstimate& e, __m512d w, __m512d c,
                                                   __m512i top) {
    const __m512i low = _mm512_castpd_si512(estimate8(_mm512_castsi512_si256(v), _mm512_castsi512_si256(s), e));
    const __m512i high =
        _mm512_castpd_si512(estimate8(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(s, 1), e));
    // The odd and even 32-bit halves of the sixteen doubles, in order.
    const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i q = _mm512_sub_epi32(_mm512_permutex2var_epi32(low, odd, high), _mm512_set1_epi32(FIXED_POINT_HIGH));
    const __m512i fraction = _mm512_permutex2var_epi32(low, even, high);
    const __mmask16 near = _mm512_cmplt_epu32_mask(_mm512_add_epi32(fraction, _mm512_set1_epi32(NEAR_INTEGER)),
                                                   _mm512_set1_epi32(2 * NEAR_INTEGER));
    if (__builtin_expect(near == 0, 1)) return q;
    const __m256i r_low = rule8(_mm512_castsi512_si256(v), _mm512_castsi512_si256(s), w, c);
    const __m256i r_high = rule8(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(s, 1), w, c);
    const __m512i r = _mm512_inserti64x4(_mm512_castsi256_si512(r_low), r_high, 1);
    return _mm512_min_epi32(_mm512_max_epi32(r, _mm512_setzero_si512()), top);
}

// Blocks of sixteen columns.
CPU_TARGET_AVX512BW void large_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                                   const RowPlan& plan) {
    const __m512d w = _mm512_set1_pd(plan.weight), c = _mm512_set1_pd(plan.complement);
    const LargeEstimate& e = plan.large;
    const __m512i top = _mm512_set1_epi32(static_cast<int>(plan.maxval));
    int x = 1;
    if (width >= 32) {
        __m512i before = _mm512_setzero_si512(), here = column_sums16(previous, current, next, 0);
        for (x = 0; x + 32 <= width; x += 16) {
            const __m512i after = column_sums16(previous, current, next, x + 16);
            const __m512i q =
                large_samples16(load16(current, x), neighbourhood_sums16(before, here, after), e, w, c, top);
            _mm512_mask_storeu_epi32(out + x, stored_lanes(x), q);
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

}  // namespace

// The form, one kernel for each kind of arithmetic, made from its
// templates.
extern const RowFunctions AVX512_ROWS = {large_row, small_row<WHOLE>, small_row<DIVIDED>,
                                         small_row<DIVIDED_UP_ABOVE_MEAN>};

}  // namespace edgeboost_internal

#endif
