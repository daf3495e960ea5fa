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

#ifdef EDGEBOOST_X86

// Each vector form below is enhance_pixel lane by lane: the sum of nine
// 32-bit samples, widened exactly to double; multiply by the weight, divide
// by 9, subtract from v, divide by the complement, add 0.5; truncate; clamp.
// The samples are at most 65535, so the truncated value fits an int32 and
// the signed clamp equals the rule's unsigned comparison with maxval.

#define SSE2 __attribute__((target("sse2")))
#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f")))

SSE2 inline __m128i load4(const gray* row, int x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); }
AVX2 inline __m256i load8(const gray* row, int x) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)); }
AVX512 inline __m512i load16(const gray* row, int x) { return _mm512_loadu_si512(row + x); }

SSE2 inline __m128i sum4(const gray* p, const gray* c, const gray* n, int x) {
    __m128i s = _mm_add_epi32(_mm_add_epi32(load4(p, x - 1), load4(p, x)), load4(p, x + 1));
    s = _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(c, x - 1), load4(c, x)), load4(c, x + 1)));
    return _mm_add_epi32(s, _mm_add_epi32(_mm_add_epi32(load4(n, x - 1), load4(n, x)), load4(n, x + 1)));
}

AVX2 inline __m256i sum8(const gray* p, const gray* c, const gray* n, int x) {
    __m256i s = _mm256_add_epi32(_mm256_add_epi32(load8(p, x - 1), load8(p, x)), load8(p, x + 1));
    s = _mm256_add_epi32(s, _mm256_add_epi32(_mm256_add_epi32(load8(c, x - 1), load8(c, x)), load8(c, x + 1)));
    return _mm256_add_epi32(s, _mm256_add_epi32(_mm256_add_epi32(load8(n, x - 1), load8(n, x)), load8(n, x + 1)));
}

AVX512 inline __m512i sum16(const gray* p, const gray* c, const gray* n, int x) {
    __m512i s = _mm512_add_epi32(_mm512_add_epi32(load16(p, x - 1), load16(p, x)), load16(p, x + 1));
    s = _mm512_add_epi32(s, _mm512_add_epi32(_mm512_add_epi32(load16(c, x - 1), load16(c, x)), load16(c, x + 1)));
    return _mm512_add_epi32(s, _mm512_add_epi32(_mm512_add_epi32(load16(n, x - 1), load16(n, x)), load16(n, x + 1)));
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

SSE2 void sse2_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
                   float weight, float complement) {
    const __m128d w = _mm_set1_pd(weight), c = _mm_set1_pd(complement);
    const __m128i top = _mm_set1_epi32(static_cast<int>(maxval));
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const __m128i v = load4(current, x), s = sum4(previous, current, next, x);
        __m128i q = _mm_unpacklo_epi64(rule2(v, s, w, c),
                                       rule2(_mm_shuffle_epi32(v, 0x0E), _mm_shuffle_epi32(s, 0x0E), w, c));
        // SSE2 has no 32-bit min and max: select with comparison masks.
        q = _mm_and_si128(q, _mm_cmpgt_epi32(q, _mm_setzero_si128()));
        const __m128i above = _mm_cmpgt_epi32(q, top);
        q = _mm_or_si128(_mm_andnot_si128(above, q), _mm_and_si128(above, top));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), q);
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

AVX2 void avx2_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
                   float weight, float complement) {
    const __m256d w = _mm256_set1_pd(weight), c = _mm256_set1_pd(complement);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(maxval));
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        const __m256i v = load8(current, x), s = sum8(previous, current, next, x);
        const __m128i low = rule4(_mm256_castsi256_si128(v), _mm256_castsi256_si128(s), w, c);
        const __m128i high = rule4(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(s, 1), w, c);
        __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), q);
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

AVX512 void avx512_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                       gray maxval, float weight, float complement) {
    const __m512d w = _mm512_set1_pd(weight), c = _mm512_set1_pd(complement);
    const __m512i top = _mm512_set1_epi32(static_cast<int>(maxval));
    int x = 1;
    for (; x + 16 <= width - 1; x += 16) {
        const __m512i v = load16(current, x), s = sum16(previous, current, next, x);
        const __m256i low = rule8(_mm512_castsi512_si256(v), _mm512_castsi512_si256(s), w, c);
        const __m256i high = rule8(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(s, 1), w, c);
        __m512i q = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        q = _mm512_min_epi32(_mm512_max_epi32(q, _mm512_setzero_si512()), top);
        _mm512_storeu_si512(out + x, q);
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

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

void neon_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
              float weight, float complement) {
    const float64x2_t w = vdupq_n_f64(weight), c = vdupq_n_f64(complement);
    const int32x4_t top = vdupq_n_s32(static_cast<std::int32_t>(maxval));
    int x = 1;
    for (; x + 4 <= width - 1; x += 4) {
        const int32x4_t v = vreinterpretq_s32_u32(vld1q_u32(current + x));
        const int32x4_t s = vreinterpretq_s32_u32(neon_sum4(previous, current, next, x));
        const int32x2_t low = neon_rule2(vmovl_s32(vget_low_s32(v)), vmovl_s32(vget_low_s32(s)), w, c);
        const int32x2_t high = neon_rule2(vmovl_high_s32(v), vmovl_high_s32(s), w, c);
        const int32x4_t q = vminq_s32(vmaxq_s32(vcombine_s32(low, high), vdupq_n_s32(0)), top);
        vst1q_u32(out + x, vreinterpretq_u32_s32(q));
    }
    plain_columns(previous, current, next, out, x, width - 1, maxval, weight, complement);
}

#endif

}  // namespace

const char* row_path_name(RowPath path) {
    switch (path) {
        case ROW_PLAIN: return "plain";
        case ROW_SSE2: return "sse2";
        case ROW_AVX2: return "avx2";
        case ROW_AVX512: return "avx512";
        case ROW_NEON: return "neon";
        default: return "none";
    }
}

RowFunction row_function(RowPath path) {
    switch (path) {
        case ROW_PLAIN: return plain_row;
#ifdef EDGEBOOST_X86
        case ROW_SSE2: return __builtin_cpu_supports("sse2") ? sse2_row : nullptr;
        case ROW_AVX2: return __builtin_cpu_supports("avx2") ? avx2_row : nullptr;
        case ROW_AVX512: return __builtin_cpu_supports("avx512f") ? avx512_row : nullptr;
#endif
#ifdef EDGEBOOST_NEON
        case ROW_NEON: return neon_row;
#endif
        default: return nullptr;
    }
}

RowFunction fastest_row_function() {
    for (int path = ROW_PATHS - 1; path > ROW_PLAIN; --path)
        if (RowFunction f = row_function(static_cast<RowPath>(path))) return f;
    return plain_row;
}
