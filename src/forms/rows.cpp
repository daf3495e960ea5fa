// The table of row forms, the plan for an image, and the plain loop over
// the rule that every other form must equal.
#include "rows.h"

#include "row_forms.h"

using namespace graymap_internal;

namespace {

// Reads columns x - 1 to x + 1 of all three rows, so x must lie in 1 to width - 2. With samples up
// to 65535 the sum is at most 9 * 65535 = 589815, which fits an int32.
std::int32_t neighbourhood_sum(const gray* previous, const gray* current, const gray* next, int x) {
    return static_cast<std::int32_t>(previous[x - 1] + previous[x] + previous[x + 1] + current[x - 1] + current[x] +
                                     current[x + 1] + next[x - 1] + next[x] + next[x + 1]);
}

void baseline_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                  const RowPlan& plan) {
    // The edge columns lack a neighbour and stay the caller's to fill. At width 1 or 2 the range
    // is empty and nothing is written.
    plain_columns(previous, current, next, out, 1, width - 1, plan);
}

#if !defined(CPU_X86)
// Null kernels let the table below name the same forms in every build; a plan made from such a
// form has a null function, which must not be called.
constexpr RowFunction sse2_large_row = nullptr, sse2_whole_row = nullptr, sse2_divided_row = nullptr,
                      sse2_divided_up_row = nullptr;
constexpr RowFunction avx2_large_row = nullptr, avx2_whole_row = nullptr, avx2_divided_row = nullptr,
                      avx2_divided_up_row = nullptr;
constexpr RowFunction avx512_large_row = nullptr, avx512_whole_row = nullptr, avx512_divided_row = nullptr,
                      avx512_divided_up_row = nullptr;
#endif
#if !defined(CPU_ARM64)
constexpr RowFunction neon_large_row = nullptr, neon_whole_row = nullptr, neon_divided_row = nullptr,
                      neon_divided_up_row = nullptr;
#endif

}  // namespace

// out must not overlap the three input rows: column x + 1 still reads their samples at x after
// out[x] is written. Where from is not below to, nothing is written.
void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   const RowPlan& plan) {
    for (int x = from; x < to; ++x)
        out[x] = enhance_pixel(current[x], neighbourhood_sum(previous, current, next, x), plan.weight, plan.complement,
                               plan.maxval);
}

// The AVX2 form computes above 255 with fused multiply-adds, and the
// AVX-512 form below 256 in 16-bit lanes, which AVX-512BW has.
const RowForm ROW_FORMS[] = {
    {"baseline", 0, {baseline_row, baseline_row, baseline_row, baseline_row}},
    {"sse2", CPU_NEEDS_SSE2, {sse2_large_row, sse2_whole_row, sse2_divided_row, sse2_divided_up_row}},
    {"avx2", CPU_NEEDS_AVX2_FMA, {avx2_large_row, avx2_whole_row, avx2_divided_row, avx2_divided_up_row}},
    {"avx512", CPU_NEEDS_AVX512BW, {avx512_large_row, avx512_whole_row, avx512_divided_row, avx512_divided_up_row}},
    {"neon", CPU_NEEDS_NEON, {neon_large_row, neon_whole_row, neon_divided_row, neon_divided_up_row}},
};
const int ROW_FORM_COUNT = sizeof ROW_FORMS / sizeof ROW_FORMS[0];

RowPlan plan_rows(const RowForm& form, int level, gray maxval) {
    RowPlan plan;
    plan.maxval = maxval;
    plan.weight = level_weight(level);
    // The order matters here: the complement is derived from the weight, and the large estimate
    // from both.
    plan.complement = weight_complement(plan.weight);
    plan.small = small_quotient_of_level(level);
    plan.large = large_estimate(plan.weight, plan.complement, maxval);
    const RowFunctions& kernels = form.functions;
    const SmallArithmetic small = small_arithmetic_of_level(level);
    // Above SMALL_MAXVAL the level plays no part in the choice, so maxval 65535 takes the large
    // kernel at every level; otherwise the level alone picks among the other three.
    plan.function = maxval > SMALL_MAXVAL ? kernels.large
                    : small == WHOLE      ? kernels.whole
                    : small == DIVIDED    ? kernels.divided
                                          : kernels.divided_up;
    return plan;
}
