#include "row_kernels.h"

#include <cstdint>

#include "pixel_rule.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define EDGEBOOST_X86 1
#if !defined(__clang__)
// GCC 12's AVX-512 headers trip this warning on their own placeholder values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif
#if defined(__aarch64__)
// NEON, with double-precision lanes, is part of every ARM64 processor.
#define EDGEBOOST_NEON 1
#include <arm_neon.h>
#endif

namespace {

std::int32_t neighbourhood_sum(const gray* previous, const gray* current, const gray* next, int x) {
    return static_cast<std::int32_t>(previous[x - 1] + previous[x] + previous[x + 1] + current[x - 1] + current[x] +
                                     current[x + 1] + next[x - 1] + next[x] + next[x + 1]);
}

// The readable form, and the tail of every vector form.
void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   gray maxval, float weight, float complement) {
    for (int x = from; x < to; ++x)
        out[x] = enhance_pixel(current[x], neighbourhood_sum(previous, current, next, x), weight, complement, maxval);
}

void plain_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
               float weight, float complement) {
    plain_columns(previous, current, next, out, 1, width - 1, maxval, weight, complement);
}

// For samples up to 255, single precision decides the sample at every
// level. With exact tenths, the rule's quotient at level L is
// X = (90 v - L sum) / (9 (10 - L)). The estimate z = v a - sum b in single
// precision (a = 1 / c and b = w / (9 c) computed in double, then rounded to
// single) lies within 2.5e-4 of X over every centre and sum that samples up
// to 255 allow, whether its multiply-add is fused or not. X can be a half
// only where that denominator is even and its half divides the numerator.
// At levels 1, 3, 4, 5, 7, 8 and 9 it never is, and lies at least 0.006 from
// a half: z, clamped and rounded to the nearest integer (the rounding mode
// this program never changes), is the rule's sample, and no lane needs
// checking.
//
// At levels 2 and 6, X = (45 v - sum) / 36 and (15 v - sum) / 6: a half, or
// at least 1/36 from one. At a half the rule departs from X by the
// single-precision weight's rounding error alone, and that error's sign
// decides the sample. At level 6 the weight is 0.6 + 2.4e-8 and its
// complement exact: the rule's value lies above the half exactly when the
// centre lies above its neighbourhood's mean (9 v > sum). At level 2 the
// complement's own rounding cancels the weight's in the mean's term, and
// the rule's value lies 1.2e-8 v / (c c) below the half, for every centre
// above 0 (at 0 the value is negative, and clamps to 0 either way). So z
// moves by TIE_NUDGE towards the side the rule takes: a half then lies 0.0078
// from where z lands, on the rule's side, and nothing else comes nearer than
// 1/36 - 0.0078 to a half. The tests compare every such case.
constexpr gray SMALL_MAXVAL = 255;
constexpr float TIE_NUDGE = 1.0f / 128;

struct Single {
    float a, b, top;
    // Added to z where the centre lies above its neighbourhood's mean, and
    // where it does not.
    float above_mean, not_above_mean;
};

Single single_constants(float weight, float complement, gray maxval) {
    const bool level_2 = weight == level_weight(2), level_6 = weight == level_weight(6);
    return {static_cast<float>(1.0 / complement), static_cast<float>(weight / 9.0 / complement),
            static_cast<float>(maxval), level_6 ? TIE_NUDGE : level_2 ? -TIE_NUDGE : 0.0f,
            level_2 || level_6 ? -TIE_NUDGE : 0.0f};
}

// How a vector form computes a row: in single precision for samples up to
// SMALL_MAXVAL, with the nudge at the levels whose quotients meet halves;
// elsewhere in double.
enum Arithmetic { SINGLE, SINGLE_NUDGED, DOUBLE };

Arithmetic arithmetic_for(gray maxval, float weight) {
    if (maxval > SMALL_MAXVAL) return DOUBLE;
    if (weight == level_weight(2) || weight == level_weight(6)) return SINGLE_NUDGED;
    return SINGLE;
}

// A vector form as a row function: the instance of the arithmetic the row
// needs.
template <RowFunction SINGLE_FORM, RowFunction SINGLE_NUDGED_FORM, RowFunction DOUBLE_FORM>
void by_arithmetic(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
                   float weight, float complement) {
    const Arithmetic arithmetic = arithmetic_for(maxval, weight);
    const RowFunction form =
        arithmetic == SINGLE ? SINGLE_FORM : arithmetic == SINGLE_NUDGED ? SINGLE_NUDGED_FORM : DOUBLE_FORM;
    form(previous, current, next, out, width, maxval, weight, complement);
}

#ifdef EDGEBOOST_X86

#define SSE2 __attribute__((target("sse2")))
#define AVX2 __attribute__((target("avx2,fma")))
#define AVX512 __attribute__((target("avx512f")))

SSE2 inline __m128i load4(const gray* row, int x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); }
AVX2 inline __m256i load8(const gray* row, int x) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)); }
AVX512 inline __m512i load16(const gray* row, int x) { return _mm512_loadu_si512(row + x); }

// The rule's own arithmetic, lane by lane: the sum of nine 32-bit samples,
// widened exactly to double; multiply by the weight, divide by 9, subtract
// from v, divide by the complement, add 0.5; truncate. The samples are at
// most 65535, so the truncated value fits an int32 and the signed clamp
// that follows equals the rule's unsigned comparison with maxval. The SSE2
// form is this alone; the wider forms fall back on it (below).

SSE2 inline __m128i sum4(const gray* p, const gray* c, const gray* n, int x) {
    __m128i s = _mm_add_epi32(_mm_add_epi32(load4(p, x - 1), load4(p, x)), load4(p, x + 1));
    s = _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(c, x - 1), load4(c, x)), load4(c, x + 1)));
    return _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(n, x - 1), load4(n, x)), load4(n, x + 1)));
}

// The rule before the clamp, on the two low lanes of v and sum.
SSE2 inline __m128i rule2(__m128i v, __m128i sum, __m128d w, __m128d c) {
    const __m128d t = _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(sum), w), _mm_set1_pd(9.0));
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_div_pd(_mm_sub_pd(_mm_cvtepi32_pd(v), t), c), _mm_set1_pd(0.5)));
}

AVX2 inline __m128i rule4(__m128i v, __m128i sum, __m256d w, __m256d c) {
    const __m256d t = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sum), w), _mm256_set1_pd(9.0));
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(v), t), c), _mm256_set1_pd(0.5)));
}

AVX512 inline __m256i rule8(__m256i v, __m256i sum, __m512d w, __m512d c) {
    const __m512d t = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(sum), w), _mm512_set1_pd(9.0));
    return _mm512_cvttpd_epi32(
        _mm512_add_pd(_mm512_div_pd(_mm512_sub_pd(_mm512_cvtepi32_pd(v), t), c), _mm512_set1_pd(0.5)));
}

// Four clamped samples by the rule's arithmetic.
SSE2 inline __m128i rule_clamped4(__m128i v, __m128i s, __m128d w, __m128d c, __m128i top) {
    __m128i q = _mm_unpacklo_epi64(rule2(v, s, w, c),
                                   rule2(_mm_shuffle_epi32(v, 0x0E), _mm_shuffle_epi32(s, 0x0E), w, c));
    // SSE2 has no 32-bit min and max: select with comparison masks.
    q = _mm_and_si128(q, _mm_cmpgt_epi32(q, _mm_setzero_si128()));
    const __m128i above = _mm_cmpgt_epi32(q, top);
    return _mm_or_si128(_mm_andnot_si128(above, q), _mm_and_si128(above, top));
}

// Four samples in single precision, for samples up to 255 (above).
template <Arithmetic ARITHMETIC>
SSE2 inline __m128i single4(__m128i v, __m128i s, const Single& k) {
    __m128 va = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(k.a));
    if constexpr (ARITHMETIC == SINGLE_NUDGED) {
        const __m128 above = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(v, _mm_slli_epi32(v, 3)), s));
        const __m128 nudge = _mm_or_ps(_mm_and_ps(above, _mm_set1_ps(k.above_mean)),
                                       _mm_andnot_ps(above, _mm_set1_ps(k.not_above_mean)));
        va = _mm_add_ps(va, nudge);
    }
    const __m128 z = _mm_sub_ps(va, _mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(k.b)));
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(z, _mm_setzero_ps()), _mm_set1_ps(k.top)));
}

template <Arithmetic ARITHMETIC>
SSE2 void sse2_columns(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                       gray maxval, float weight, float complement) {
    const __m128d w = _mm_set1_pd(weight), c = _mm_set1_pd(complement);
    const __m128i top = _mm_set1_epi32(static_cast<int>(maxval));
    const Single k = single_constants(weight, complement, maxval);
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const __m128i v = load4(current, x), s = sum4(previous, current, next, x);
        __m128i q;
        if constexpr (ARITHMETIC == DOUBLE)
            q = rule_clamped4(v, s, w, c, top);
        else
            q = single4<ARITHMETIC>(v, s, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), q);
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

constexpr RowFunction sse2_row =
    by_arithmetic<sse2_columns<SINGLE>, sse2_columns<SINGLE_NUDGED>, sse2_columns<DOUBLE>>;

// The AVX2 and AVX-512 forms skip the divisions. They estimate the rule's
// value as y = v a - sum b + 0.5, where a = 1 / c and b = w / (9 c) in
// double, with fused multiply-adds. The estimate and the rule's value each
// lie within 5e-10 of the exact quotient: every operand and intermediate is
// below 2^21 in magnitude, so each of the few roundings is at most 2^-32,
// and the rule's division by c >= 0.1 scales its earlier, smaller errors by
// at most 10. So where the estimate lies more than NEAR_INTEGER (6e-8, a
// hundred times that bound) from every integer, both truncate alike. A
// vector with a lane nearer than that to an integer takes the rule's own
// arithmetic instead. Such lanes are rare: photo-like 16-bit rows at level 6
// meet one in a thousand.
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

struct Estimate {
    double a, b, low_end, high_end;
};

Estimate estimate_constants(float weight, float complement, gray maxval) {
    return {1.0 / complement, weight / 9.0 / complement, FIXED_POINT_BIAS + 0.5, FIXED_POINT_BIAS + maxval + 0.5};
}

// The biased, clamped estimate of four or eight lanes.
AVX2 inline __m256d estimate4(__m128i v, __m128i sum, const Estimate& e) {
    const __m256d y = _mm256_fmadd_pd(_mm256_cvtepi32_pd(v), _mm256_set1_pd(e.a),
                                      _mm256_fnmadd_pd(_mm256_cvtepi32_pd(sum), _mm256_set1_pd(e.b),
                                                       _mm256_set1_pd(e.low_end)));
    return _mm256_min_pd(_mm256_max_pd(y, _mm256_set1_pd(e.low_end)), _mm256_set1_pd(e.high_end));
}

AVX512 inline __m512d estimate8(__m256i v, __m256i sum, const Estimate& e) {
    const __m512d y = _mm512_fmadd_pd(_mm512_cvtepi32_pd(v), _mm512_set1_pd(e.a),
                                      _mm512_fnmadd_pd(_mm512_cvtepi32_pd(sum), _mm512_set1_pd(e.b),
                                                       _mm512_set1_pd(e.low_end)));
    return _mm512_min_pd(_mm512_max_pd(y, _mm512_set1_pd(e.low_end)), _mm512_set1_pd(e.high_end));
}

// Both forms work in blocks of columns from column 0: each column's three
// samples are summed once, and the sums at x - 1 and x + 1 are shifted in
// from the neighbouring blocks. Column 0 is computed but never stored.

// Eight enhanced samples from the centres and sums of eight columns.
AVX2 inline __m256i enhance8(__m256i v, __m256i s, const Estimate& e, __m256d w, __m256d c, __m256i top) {
    const __m256 low = _mm256_castpd_ps(estimate4(_mm256_castsi256_si128(v), _mm256_castsi256_si128(s), e));
    const __m256 high = _mm256_castpd_ps(estimate4(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(s, 1), e));
    // The odd and even 32-bit halves of the eight doubles, in order.
    const __m256i q = _mm256_sub_epi32(
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8),
        _mm256_set1_epi32(FIXED_POINT_HIGH));
    const __m256i fraction =
        _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(low, high, 0x88)), 0xD8);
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

// Eight samples in single precision, for samples up to 255.
template <Arithmetic ARITHMETIC>
AVX2 inline __m256i single8(__m256i v, __m256i s, const Single& k) {
    __m256 sb;
    if constexpr (ARITHMETIC == SINGLE_NUDGED) {
        const __m256i above = _mm256_cmpgt_epi32(_mm256_add_epi32(v, _mm256_slli_epi32(v, 3)), s);
        const __m256 nudge = _mm256_blendv_ps(_mm256_set1_ps(k.not_above_mean), _mm256_set1_ps(k.above_mean),
                                              _mm256_castsi256_ps(above));
        sb = _mm256_fmsub_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(k.b), nudge);
    } else {
        sb = _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(k.b));
    }
    const __m256 z = _mm256_fmsub_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(k.a), sb);
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(k.top)));
}

template <Arithmetic ARITHMETIC>
AVX2 void avx2_blocks(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                      gray maxval, float weight, float complement) {
    const __m256d w = _mm256_set1_pd(weight), c = _mm256_set1_pd(complement);
    const Estimate e = estimate_constants(weight, complement, maxval);
    const Single k = single_constants(weight, complement, maxval);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(maxval));
    const __m256i all_but_column_0 = _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    int x = 1;
    if (width >= 16) {
        __m256i before = _mm256_setzero_si256();
        __m256i here = _mm256_add_epi32(_mm256_add_epi32(load8(previous, 0), load8(current, 0)), load8(next, 0));
        for (x = 0; x + 16 <= width; x += 8) {
            const __m256i after =
                _mm256_add_epi32(_mm256_add_epi32(load8(previous, x + 8), load8(current, x + 8)), load8(next, x + 8));
            // Shifted by one column across the 128-bit halves.
            const __m256i left = _mm256_alignr_epi8(here, _mm256_permute2x128_si256(before, here, 0x21), 12);
            const __m256i right = _mm256_alignr_epi8(_mm256_permute2x128_si256(here, after, 0x21), here, 4);
            const __m256i s = _mm256_add_epi32(_mm256_add_epi32(left, here), right);
            __m256i q;
            if constexpr (ARITHMETIC == DOUBLE)
                q = enhance8(load8(current, x), s, e, w, c, top);
            else
                q = single8<ARITHMETIC>(load8(current, x), s, k);
            if (x == 0)
                _mm256_maskstore_epi32(reinterpret_cast<int*>(out), all_but_column_0, q);
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), q);
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

constexpr RowFunction avx2_row = by_arithmetic<avx2_blocks<SINGLE>, avx2_blocks<SINGLE_NUDGED>, avx2_blocks<DOUBLE>>;

// Sixteen enhanced samples from the centres and sums of sixteen columns.
AVX512 inline __m512i enhance16(__m512i v, __m512i s, const Estimate& e, __m512d w, __m512d c, __m512i top) {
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

// Sixteen samples in single precision, for samples up to 255.
template <Arithmetic ARITHMETIC>
AVX512 inline __m512i single16(__m512i v, __m512i s, const Single& k) {
    __m512 sb;
    if constexpr (ARITHMETIC == SINGLE_NUDGED) {
        const __mmask16 above = _mm512_cmpgt_epi32_mask(_mm512_add_epi32(v, _mm512_slli_epi32(v, 3)), s);
        const __m512 nudge =
            _mm512_mask_blend_ps(above, _mm512_set1_ps(k.not_above_mean), _mm512_set1_ps(k.above_mean));
        sb = _mm512_fmsub_ps(_mm512_cvtepi32_ps(s), _mm512_set1_ps(k.b), nudge);
    } else {
        sb = _mm512_mul_ps(_mm512_cvtepi32_ps(s), _mm512_set1_ps(k.b));
    }
    const __m512 z = _mm512_fmsub_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(k.a), sb);
    return _mm512_cvt_roundps_epi32(_mm512_min_ps(_mm512_max_ps(z, _mm512_setzero_ps()), _mm512_set1_ps(k.top)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

template <Arithmetic ARITHMETIC>
AVX512 void avx512_blocks(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                          gray maxval, float weight, float complement) {
    const __m512d w = _mm512_set1_pd(weight), c = _mm512_set1_pd(complement);
    const Estimate e = estimate_constants(weight, complement, maxval);
    const Single k = single_constants(weight, complement, maxval);
    const __m512i top = _mm512_set1_epi32(static_cast<int>(maxval));
    int x = 1;
    if (width >= 32) {
        __m512i before = _mm512_setzero_si512();
        __m512i here = _mm512_add_epi32(_mm512_add_epi32(load16(previous, 0), load16(current, 0)), load16(next, 0));
        for (x = 0; x + 32 <= width; x += 16) {
            const __m512i after =
                _mm512_add_epi32(_mm512_add_epi32(load16(previous, x + 16), load16(current, x + 16)),
                                 load16(next, x + 16));
            const __m512i s = _mm512_add_epi32(_mm512_add_epi32(_mm512_alignr_epi32(here, before, 15), here),
                                               _mm512_alignr_epi32(after, here, 1));
            __m512i q;
            if constexpr (ARITHMETIC == DOUBLE)
                q = enhance16(load16(current, x), s, e, w, c, top);
            else
                q = single16<ARITHMETIC>(load16(current, x), s, k);
            _mm512_mask_storeu_epi32(out + x, x == 0 ? 0xFFFE : 0xFFFF, q);
            before = here;
            here = after;
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

constexpr RowFunction avx512_row =
    by_arithmetic<avx512_blocks<SINGLE>, avx512_blocks<SINGLE_NUDGED>, avx512_blocks<DOUBLE>>;

#endif

#ifdef EDGEBOOST_NEON

// enhance_pixel lane by lane, as the x86 forms do it: the sums and centres,
// at most 9 * 65535, widen exactly to double; the truncated value fits an
// int32, so narrowing it keeps it, and the signed clamp equals the rule's.
inline uint32x4_t neon_sum4(const gray* p, const gray* c, const gray* n, int x) {
    uint32x4_t s = vaddq_u32(vaddq_u32(vld1q_u32(p + x - 1), vld1q_u32(p + x)), vld1q_u32(p + x + 1));
    s = vaddq_u32(s, vaddq_u32(vaddq_u32(vld1q_u32(c + x - 1), vld1q_u32(c + x)), vld1q_u32(c + x + 1)));
    return vaddq_u32(s, vaddq_u32(vaddq_u32(vld1q_u32(n + x - 1), vld1q_u32(n + x)), vld1q_u32(n + x + 1)));
}

// The rule before the clamp, on two lanes already widened to 64 bits.
inline int32x2_t neon_rule2(int64x2_t v, int64x2_t sum, float64x2_t w, float64x2_t c) {
    const float64x2_t t = vdivq_f64(vmulq_f64(vcvtq_f64_s64(sum), w), vdupq_n_f64(9.0));
    const float64x2_t moved = vaddq_f64(vdivq_f64(vsubq_f64(vcvtq_f64_s64(v), t), c), vdupq_n_f64(0.5));
    return vmovn_s64(vcvtq_s64_f64(moved));  // truncates toward zero
}

// Four samples in single precision, for samples up to 255; vfmsq_f32 fuses
// the subtraction of sum b, and vcvtnq rounds to nearest.
template <Arithmetic ARITHMETIC>
inline uint32x4_t neon_single4(uint32x4_t v, uint32x4_t s, const Single& k) {
    float32x4_t va = vmulq_n_f32(vcvtq_f32_u32(v), k.a);
    if constexpr (ARITHMETIC == SINGLE_NUDGED) {
        const uint32x4_t above = vcgtq_u32(vaddq_u32(v, vshlq_n_u32(v, 3)), s);
        va = vaddq_f32(va, vbslq_f32(above, vdupq_n_f32(k.above_mean), vdupq_n_f32(k.not_above_mean)));
    }
    const float32x4_t z = vfmsq_f32(va, vcvtq_f32_u32(s), vdupq_n_f32(k.b));
    return vcvtnq_u32_f32(vminq_f32(vmaxq_f32(z, vdupq_n_f32(0.0f)), vdupq_n_f32(k.top)));
}

template <Arithmetic ARITHMETIC>
void neon_columns(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
                  float weight, float complement) {
    const float64x2_t w = vdupq_n_f64(weight), c = vdupq_n_f64(complement);
    const int32x4_t top = vdupq_n_s32(static_cast<std::int32_t>(maxval));
    const Single k = single_constants(weight, complement, maxval);
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const uint32x4_t sum = neon_sum4(previous, current, next, x);
        if constexpr (ARITHMETIC != DOUBLE) {
            vst1q_u32(out + x, neon_single4<ARITHMETIC>(vld1q_u32(current + x), sum, k));
        } else {
            const int32x4_t v = vreinterpretq_s32_u32(vld1q_u32(current + x));
            const int32x4_t s = vreinterpretq_s32_u32(sum);
            const int32x2_t low = neon_rule2(vmovl_s32(vget_low_s32(v)), vmovl_s32(vget_low_s32(s)), w, c);
            const int32x2_t high = neon_rule2(vmovl_high_s32(v), vmovl_high_s32(s), w, c);
            const int32x4_t q = vminq_s32(vmaxq_s32(vcombine_s32(low, high), vdupq_n_s32(0)), top);
            vst1q_u32(out + x, vreinterpretq_u32_s32(q));
        }
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

constexpr RowFunction neon_row =
    by_arithmetic<neon_columns<SINGLE>, neon_columns<SINGLE_NUDGED>, neon_columns<DOUBLE>>;

#endif

#ifdef EDGEBOOST_X86
bool sse2_cpu() { return __builtin_cpu_supports("sse2"); }
bool avx2_cpu() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
bool avx512_cpu() { return __builtin_cpu_supports("avx512f"); }
#else
constexpr RowFunction sse2_row = nullptr, avx2_row = nullptr, avx512_row = nullptr;
bool sse2_cpu() { return false; }
constexpr auto avx2_cpu = sse2_cpu, avx512_cpu = sse2_cpu;
#endif
#ifndef EDGEBOOST_NEON
constexpr RowFunction neon_row = nullptr;
#endif

// The plain loop and NEON need nothing the CPU may lack.
bool every_cpu() { return true; }

}  // namespace

const RowForm ROW_FORMS[] = {
    {"plain", plain_row, every_cpu},   {"sse2", sse2_row, sse2_cpu},   {"avx2", avx2_row, avx2_cpu},
    {"avx512", avx512_row, avx512_cpu}, {"neon", neon_row, every_cpu},
};
const int ROW_FORM_COUNT = sizeof ROW_FORMS / sizeof ROW_FORMS[0];

RowFunction row_function(const RowForm& form) {
    return form.function != nullptr && form.cpu_runs_it() ? form.function : nullptr;
}

RowFunction plain_row_function() { return ROW_FORMS[0].function; }

RowFunction fastest_row_function() {
    for (int i = ROW_FORM_COUNT - 1; i > 0; --i)
        if (RowFunction f = row_function(ROW_FORMS[i])) return f;
    return plain_row_function();
}
