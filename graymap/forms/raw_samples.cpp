// The raw sample forms' table, the baseline form, which the compiler
// vectorises for the build's own instruction set, and the choice among
// them.
#include "raw_samples.h"

#include "raw_sample_loops.h"

namespace graymap_internal {

namespace {

std::size_t baseline_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                gray maxval) {
    return from_bytes_loop(bytes, row, n, bytes_per_sample, maxval);
}

std::size_t baseline_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample, gray maxval) {
    return to_bytes_loop(row, bytes, n, bytes_per_sample, maxval);
}

std::size_t baseline_first_above(const gray* row, std::size_t n, gray maxval) {
    return first_above_loop(row, n, maxval);
}

#if !defined(CPU_X86)
constexpr SamplesFromBytes avx2_samples_from_bytes = nullptr, avx512_samples_from_bytes = nullptr;
constexpr SamplesToBytes avx2_samples_to_bytes = nullptr, avx512_samples_to_bytes = nullptr;
constexpr FirstSampleAbove avx2_first_sample_above = nullptr, avx512_first_sample_above = nullptr;
#endif

// The form this processor runs, chosen at the first conversion.
const RawSampleForm* chosen_form = nullptr;

const RawSampleFunctions& chosen() {
    if (chosen_form == nullptr) chosen_form = &fastest_form(RAW_SAMPLE_FORMS, RAW_SAMPLE_FORM_COUNT);
    return chosen_form->functions;
}

}  // namespace

const RawSampleForm RAW_SAMPLE_FORMS[] = {
    {"baseline", 0, {baseline_from_bytes, baseline_to_bytes, baseline_first_above}},
    {"avx2", CPU_NEEDS_AVX2, {avx2_samples_from_bytes, avx2_samples_to_bytes, avx2_first_sample_above}},
    {"avx512", CPU_NEEDS_AVX512BW, {avx512_samples_from_bytes, avx512_samples_to_bytes, avx512_first_sample_above}},
};
const int RAW_SAMPLE_FORM_COUNT = sizeof RAW_SAMPLE_FORMS / sizeof RAW_SAMPLE_FORMS[0];

std::size_t samples_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                               gray maxval) {
    return chosen().from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

std::size_t samples_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample, gray maxval) {
    return chosen().to_bytes(row, bytes, n, bytes_per_sample, maxval);
}

std::size_t first_sample_above(const gray* row, std::size_t n, gray maxval) {
    return chosen().first_above(row, n, maxval);
}

}  // namespace graymap_internal
