// The table of row forms, the plan for an image, and the plain loop over
// the rule that every other form must equal.
#include "rows.h"

#include "row_forms.h"

namespace edgeboost_internal {

using namespace graymap_internal;

namespace {

std::int32_t neighbourhood_sum(const gray* previous, const gray* current, const gray* next, int x) {
    return static_cast<std::int32_t>(previous[x - 1] + previous[x] + previous[x + 1] + current[x - 1] + current[x] +
                                     current[x + 1] + next[x - 1] + next[x] + next[x + 1]);
}

void baseline_row(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                  const RowPlan& plan) {
    plain_columns(previous, current, next, out, 1, width - 1, plan);
}

const RowFunctions BASELINE_ROWS = {baseline_row, baseline_row, baseline_row, baseline_row};

}  // namespace

void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   const RowPlan& plan) {
    for (int x = from; x < to; ++x)
        out[x] = enhance_pixel(current[x], neighbourhood_sum(previous, current, next, x), plan.weight, plan.complement,
                               plan.maxval);
}

// Each instruction set's form, from its own file, where the build has it.
#if defined(CPU_X86)
extern const RowFunctions SSE2_ROWS, AVX2_ROWS, AVX512_ROWS;
#endif
#if defined(CPU_ARM64)
extern const RowFunctions NEON_ROWS;
#endif

// The AVX2 form computes above 255 with fused multiply-adds, and the
// AVX-512 form below 256 in 16-bit lanes, which AVX-512BW has.
const RowForm ROW_FORMS[] = {
    {"baseline", 0, &BASELINE_ROWS},
    {"sse2", CPU_NEEDS_SSE2, CPU_X86_FORM(SSE2_ROWS)},
    {"avx2", CPU_NEEDS_AVX2_FMA, CPU_X86_FORM(AVX2_ROWS)},
    {"avx512", CPU_NEEDS_AVX512BW, CPU_X86_FORM(AVX512_ROWS)},
    {"neon", CPU_NEEDS_NEON, CPU_ARM64_FORM(NEON_ROWS)},
};
const int ROW_FORM_COUNT = sizeof ROW_FORMS / sizeof ROW_FORMS[0];

RowPlan plan_rows(const RowForm& form, int level, gray maxval) {
    RowPlan plan;
    plan.maxval = maxval;
    plan.weight = level_weight(level);
    plan.complement = weight_complement(plan.weight);
    plan.small = small_quotient_of_level(level);
    plan.large = large_estimate(plan.weight, plan.complement, maxval);
    const RowFunctions& kernels = *form.functions;
    const SmallArithmetic small = small_arithmetic_of_level(level);
    plan.function = maxval > SMALL_MAXVAL ? kernels.large
                    : small == WHOLE      ? kernels.whole
                    : small == DIVIDED    ? kernels.divided
                                          : kernels.divided_up;
    return plan;
}

}  // namespace edgeboost_internal
