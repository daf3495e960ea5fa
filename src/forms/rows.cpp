// The table of row forms, the choice among them, and the plain loop over
// the rule that every other form must equal.
#include "rows.h"

#include "row_forms.h"

namespace {

std::int32_t neighbourhood_sum(const gray* previous, const gray* current, const gray* next, int x) {
    return static_cast<std::int32_t>(previous[x - 1] + previous[x] + previous[x + 1] + current[x - 1] + current[x] +
                                     current[x + 1] + next[x - 1] + next[x] + next[x + 1]);
}

void plain_row(const gray* previous, const gray* current, const gray* next, gray* out, int width, gray maxval,
               float weight, float complement) {
    plain_columns(previous, current, next, out, 1, width - 1, maxval, weight, complement);
}

#if !defined(CPU_X86)
constexpr RowFunction sse2_row = nullptr, avx2_row = nullptr, avx512_row = nullptr;
#endif
#if !defined(CPU_ARM64)
constexpr RowFunction neon_row = nullptr;
#endif

}  // namespace

void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   gray maxval, float weight, float complement) {
    for (int x = from; x < to; ++x)
        out[x] = enhance_pixel(current[x], neighbourhood_sum(previous, current, next, x), weight, complement, maxval);
}

int level_of(float weight) {
    int level = 1;
    while (level < 9 && level_weight(level) != weight) ++level;
    return level;
}

// The AVX2 form computes above 255 with fused multiply-adds, and the
// AVX-512 form below 256 in 16-bit lanes, which AVX-512BW has.
const RowForm ROW_FORMS[] = {
    {"plain", plain_row, 0},
    {"sse2", sse2_row, CPU_NEEDS_SSE2},
    {"avx2", avx2_row, CPU_NEEDS_AVX2_FMA},
    {"avx512", avx512_row, CPU_NEEDS_AVX512BW},
    {"neon", neon_row, CPU_NEEDS_NEON},
};
const int ROW_FORM_COUNT = sizeof ROW_FORMS / sizeof ROW_FORMS[0];

RowFunction row_function(const RowForm& form, unsigned features) {
    return form.function != nullptr && cpu_has(form.needs, features) ? form.function : nullptr;
}

RowFunction plain_row_function() { return ROW_FORMS[0].function; }

RowFunction fastest_row_function(unsigned features) {
    for (int i = ROW_FORM_COUNT - 1; i > 0; --i)
        if (RowFunction f = row_function(ROW_FORMS[i], features)) return f;
    return plain_row_function();
}
