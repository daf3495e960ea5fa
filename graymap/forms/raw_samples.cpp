// The raw sample forms' table, the baseline form, which the compiler
// vectorises for the build's own instruction set, and the choice among
// them.
#include "raw_samples.h"

#include "raw_sample_loops.h"
#include "shared_words.h"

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

const RawSampleFunctions BASELINE_RAW_SAMPLES = {baseline_from_bytes, baseline_to_bytes, baseline_first_above};

// The form this processor runs, chosen at the first conversion; threads
// that come at once choose the same.
const RawSampleFunctions* chosen_form = nullptr;

const RawSampleFunctions& chosen() {
    const RawSampleFunctions* form = load_relaxed(chosen_form);
    if (form == nullptr) {
        form = fastest_form(RAW_SAMPLE_FORMS, RAW_SAMPLE_FORM_COUNT).functions;
        store_relaxed(chosen_form, form);
    }
    return *form;
}

}  // namespace

// Each instruction set's form, from its own file, where the build has it.
#if defined(CPU_X86)
extern const RawSampleFunctions AVX2_RAW_SAMPLES, AVX512_RAW_SAMPLES;
#endif

const RawSampleForm RAW_SAMPLE_FORMS[] = {
    {"baseline", 0, &BASELINE_RAW_SAMPLES},
    {"avx2", CPU_NEEDS_AVX2, CPU_X86_FORM(AVX2_RAW_SAMPLES)},
    {"avx512", CPU_NEEDS_AVX512BW, CPU_X86_FORM(AVX512_RAW_SAMPLES)},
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
