// The SSE2 row form, which every x86-64 processor runs: samples up to 255
// eight at a time in 16-bit lanes, larger ones by the rule's own double
// operations two at a time.
#include "row_forms.h"

#if defined(CPU_X86)
#include <emmintrin.h>

namespace edgeboost_internal {

namespace {

CPU_TARGET_SSE2 inline __m128i load4(const gray* row, int x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
}

// Eight samples from x, or the sums of eight columns' three samples, in
// 16-bit lanes: both stay far below the signed pack's limit.
CPU_TARGET_SSE2 inline __m128i samples8(const gray* row, int x) {
    return _mm_packs_epi32(load4(row, x), load4(row, x + 4));
}

CPU_TARGET_SSE2 inline __m128i column_sums8(const gray* previous, const gray* current, const gray* next, int x) {
    const __m128i low = _mm_add_epi32(_mm_add_epi32(load4(previous, x), load4(current, x)), load4(next, x));
    const __m128i high =
        _mm_add_epi32(_mm_add_epi32(load4(previous, x + 4), load4(current, x + 4)), load4(next, x + 4));
    return _mm_packs_epi32(low, high);
}

// Eight clamped samples from their centres and neighbourhood sums.
template <SmallArithmetic ARITHMETIC>
CPU_TARGET_SSE2 inline __m128i small_samples8(__m128i v, __m128i sum, const SmallQuotient& k, __m128i top) {
    if constexpr (ARITHMETIC == WHOLE)
        return _mm_min_epi16(
            _mm_max_epi16(_mm_sub_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(10)), sum), _mm_setzero_si128()), top);
    __m128i x = _mm_sub_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(SMALL_CENTRE_FACTOR)),
                              _mm_mullo_epi16(sum, _mm_set1_epi16(static_cast<short>(k.sum_factor))));
    x = _mm_add_epi16(x, _mm_set1_epi16(static_cast<short>(k.bias)));
    if constexpr (ARITHMETIC == DIVIDED_UP_ABOVE_MEAN)
        x = _mm_sub_epi16(x, _mm_cmpgt_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(9)), sum));
    const __m128i q =
        _mm_srl_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(k.magic))), _mm_cvtsi32_si128(k.shift));
    // The samples are far below 2^15, where the signed minimum serves.
    return _mm_min_epi16(_mm_subs_epu16(q, _mm_set1_epi16(static_cast<short>(k.lift))), top);
}

// Blocks of eight columns from column 0: each block's column sums once,
// its neighbours' shifted in from the blocks beside it. Column 0 is
// computed but left as it was.
template <SmallArithmetic ARITHMETIC>
CPU_TARGET_SSE2 void small_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                               const RowPlan& plan) {
    const SmallQuotient& k = plan.small;
    const __m128i top = _mm_set1_epi16(static_cast<short>(plan.maxval)), zero = _mm_setzero_si128();
    const __m128i all_but_column_0 = _mm_set_epi32(-1, -1, -1, 0);
    int x = 1;
    if (width >= 16) {
        __m128i before = zero, here = column_sums8(previous, current, next, 0);
        for (x = 0; x + 16 <= width; x += 8) {
            const __m128i after = column_sums8(previous, current, next, x + 8);
            const __m128i left = _mm_or_si128(_mm_slli_si128(here, 2), _mm_srli_si128(before, 14));
            const __m128i right = _mm_or_si128(_mm_srli_si128(here, 2), _mm_slli_si128(after, 14));
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(left, here), right);
            const __m128i q = small_samples8<ARITHMETIC>(samples8(current, x), sum, k, top);
            __m128i low = _mm_unpacklo_epi16(q, zero);
            if (x == 0)
                low = _mm_or_si128(_mm_and_si128(all_but_column_0, low),
                                   _mm_andnot_si128(all_but_column_0, load4(out, 0)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(q, zero));
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

CPU_TARGET_SSE2 inline __m128i sum4(const gray* p, const gray* c, const gray* n, int x) {
    __m128i s = _mm_add_epi32(_mm_add_epi32(load4(p, x - 1), load4(p, x)), load4(p, x + 1));
    s = _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(c, x - 1), load4(c, x)), load4(c, x + 1)));
    return _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(n, x - 1), load4(n, x)), load4(n, x + 1)));
}

// The rule before the clamp, on the two low lanes of v and sum: the sum of
// nine samples widened exactly to double; multiply by the weight, divide by
// 9, subtract from v, divide by the complement, add 0.5; truncate. The
// samples are at most 65535, so the truncated value fits an int32 and the
// signed clamp that follows equals the rule's unsigned comparison.
CPU_TARGET_SSE2 inline __m128i rule2(__m128i v, __m128i sum, __m128d w, __m128d c) {
    const __m128d t = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(sum), w), _mm_set1_pd(9.0));
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(v), t), c), _mm_set1_pd(0.5)));
}

CPU_TARGET_SSE2 inline __m128i rule_clamped4(__m128i v, __m128i s, __m128d w, __m128d c, __m128i top) {
    __m128i q =
        _mm_unpacklo_epi64(rule2(v, s, w, c), rule2(_mm_shuffle_epi32(v, 0x0E), _mm_shuffle_epi32(s, 0x0E), w, c));
    // SSE2 has no 32-bit min and max: select with comparison masks.
    q = _mm_and_si128(q, _mm_cmpgt_epi32(q, _mm_setzero_si128()));
    const __m128i above = _mm_cmpgt_epi32(q, top);
    return _mm_or_si128(_mm_andnot_si128(above, q), _mm_and_si128(above, top));
}

CPU_TARGET_SSE2 void large_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                               const RowPlan& plan) {
    const __m128d w = _mm_set1_pd(plan.weight), c = _mm_set1_pd(plan.complement);
    const __m128i top = _mm_set1_epi32(static_cast<int>(plan.maxval));
    int x = 1;
    for (; x + 4 <= width - 1; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         rule_clamped4(load4(current, x), sum4(previous, current, next, x), w, c, top));
    plain_columns(previous, current, next, out, x, width - 1, plan);
}

}  // namespace

// The form, one kernel for each kind of arithmetic, made from its
// templates.
extern const RowFunctions SSE2_ROWS = {large_row, small_row<WHOLE>, small_row<DIVIDED>,
                                       small_row<DIVIDED_UP_ABOVE_MEAN>};

}  // namespace edgeboost_internal

#endif
