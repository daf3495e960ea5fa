// The plain reader's fast forms' table and the choice among them.
#include "plain_samples.h"

#include "plain_sample_chunks.h"
#include "shared_words.h"

namespace graymap_internal {

namespace {

// The baseline takes nothing: the loop reads every sample.
std::size_t nothing_taken(const char*, std::size_t, gray*, std::size_t, gray, std::size_t* consumed) {
    *consumed = 0;
    return 0;
}

const PlainTextFunctions BASELINE_PLAIN_TEXT = {nothing_taken};

// The form this processor runs, chosen at the first call; threads that
// come at once choose the same.
TextToSamples chosen_form = nullptr;

}  // namespace

// Each instruction set's form, from its own file, where the build has it.
#if defined(CPU_X86)
extern const PlainTextFunctions SSE2_PLAIN_TEXT;
#endif
#if defined(CPU_X86) && defined(__x86_64__)
extern const PlainTextFunctions AVX512_PLAIN_TEXT;
#endif

const PlainTextForm PLAIN_TEXT_FORMS[] = {
    {"baseline", 0, &BASELINE_PLAIN_TEXT},
    {"sse2", CPU_NEEDS_SSE2, CPU_X86_FORM(SSE2_PLAIN_TEXT)},
    {"avx512", CPU_NEEDS_AVX512BW_BITS, CPU_X86_64_FORM(AVX512_PLAIN_TEXT)},
};
const int PLAIN_TEXT_FORM_COUNT = sizeof PLAIN_TEXT_FORMS / sizeof PLAIN_TEXT_FORMS[0];

std::size_t samples_from_text(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                              std::size_t* consumed) {
    TextToSamples form = load_relaxed(chosen_form);
    if (form == nullptr) {
        form = fastest_form(PLAIN_TEXT_FORMS, PLAIN_TEXT_FORM_COUNT).functions->samples_from_text;
        store_relaxed(chosen_form, form);
    }
    return form(text, length, row, wanted, maxval, consumed);
}

}  // namespace graymap_internal
