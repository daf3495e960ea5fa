// Asks the processor, once, which instruction sets it has.
#include "cpu_features.h"

#include <cstring>

#if defined(CPU_X86)
#include <cpuid.h>
#endif

namespace graymap_internal {

const char* const CPU_FEATURE_NAMES[CPU_FEATURE_COUNT] = {"sse2",   "avx2",  "fma", "avx512f", "avx512bw",
                                                          "popcnt", "lzcnt", "bmi", "neon"};

namespace {

#ifdef CPU_IGNORED_FEATURES
// A build for measuring, on a processor that has them, the forms of
// processors that lack the features it ignores: whether the
// comma-separated list names the feature.
bool lists(const char* list, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* item = list;; ++item) {
        const std::size_t item_length = std::strcspn(item, ",");
        if (item_length == length && std::strncmp(item, name, length) == 0) return true;
        item += item_length;
        if (*item == '\0') return false;
    }
}
#endif

unsigned ask_the_processor() {
    unsigned features = 0;
#if defined(CPU_X86)
    // The compiler's runtime reads CPUID and, for AVX and AVX-512, whether
    // the system saves their registers.
    __builtin_cpu_init();
    const struct {
        bool has;
        unsigned bit;
    } known[] = {
        {__builtin_cpu_supports("sse2") != 0, CPU_SSE2},         {__builtin_cpu_supports("avx2") != 0, CPU_AVX2},
        {__builtin_cpu_supports("fma") != 0, CPU_FMA},           {__builtin_cpu_supports("avx512f") != 0, CPU_AVX512F},
        {__builtin_cpu_supports("avx512bw") != 0, CPU_AVX512BW}, {__builtin_cpu_supports("popcnt") != 0, CPU_POPCNT},
        {__builtin_cpu_supports("bmi") != 0, CPU_BMI},
    };
    for (const auto& feature : known)
        if (feature.has) features |= feature.bit;
    // LZCNT has no name that every compiler's __builtin_cpu_supports takes:
    // it is ABM's bit of CPUID's extended leaf. A processor without it runs
    // the instruction as BSR, which gives other counts.
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5)) != 0) features |= CPU_LZCNT;
#elif defined(CPU_ARM64)
    features |= CPU_NEON;
#endif
#ifdef CPU_IGNORED_FEATURES
    for (int i = 0; i < CPU_FEATURE_COUNT; ++i)
        if (lists(CPU_IGNORED_FEATURES, CPU_FEATURE_NAMES[i])) features &= ~(1u << i);
#endif
    return features;
}

}  // namespace

// Asked at the first call, without the guard of a static initialised at
// run time, which would tie every program to the C++ runtime library.
// Threads that come at once may each ask: they get the same answer, read
// and stored whole by the compiler's atomics (graymap/shared_words.h says
// why not std::atomic), and the bit above every feature's says it is there.
unsigned cpu_features() {
    constexpr unsigned ASKED = 1u << CPU_FEATURE_COUNT;
    static unsigned answer = 0;
    unsigned features = __atomic_load_n(&answer, __ATOMIC_RELAXED);
    if ((features & ASKED) == 0) {
        features = ask_the_processor() | ASKED;
        __atomic_store_n(&answer, features, __ATOMIC_RELAXED);
    }
    return features & ~ASKED;
}

}  // namespace graymap_internal
