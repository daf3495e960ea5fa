// The one question to the processor: which of the instruction sets that
// fast forms are built for it has; and the shape of the tables in which
// every family of fast forms (the row computation, raw samples in and out,
// plain text) keeps its forms. Each family runs the last form of its table
// that the processor runs; the tests and forms_bench walk every table, run
// every form the processor has, and say why they skip the others.
#ifndef CPU_FEATURES_H
#define CPU_FEATURES_H

// The graymap library's internal names, the processor query's among them,
// stand in a namespace of its own, so that none can clash with a name of a
// program that links the library statically.
namespace graymap_internal {

// One bit a feature. On x86 a feature counts only where the system also
// saves its registers (the AVX and AVX-512 states); NEON is part of every
// ARM64 processor.
enum : unsigned {
    CPU_SSE2 = 1u << 0,
    CPU_AVX2 = 1u << 1,
    CPU_FMA = 1u << 2,
    CPU_AVX512F = 1u << 3,
    CPU_AVX512BW = 1u << 4,
    CPU_POPCNT = 1u << 5,
    CPU_LZCNT = 1u << 6,
    CPU_BMI = 1u << 7,
    CPU_NEON = 1u << 8,
};
constexpr int CPU_FEATURE_COUNT = 9;

// The name of feature bit i, for messages: "avx2", "fma", ...
extern const char* const CPU_FEATURE_NAMES[CPU_FEATURE_COUNT];

// The features of this processor, asked once, at the first call.
unsigned cpu_features();

// Whether a processor with these features runs a form that needs `needs`.
inline bool cpu_has(unsigned needs, unsigned features) { return (features & needs) == needs; }

// One entry of a family's table of forms, the same shape in every family:
// the instruction set it is for ("baseline", "sse2", "avx2", ...), the
// features it needs, and the struct of its functions that the instruction
// set's own file exports, null where this build has no such form (see
// CPU_X86_FORM below). Each table holds its forms slowest first, the
// baseline first of all, which needs nothing.
template <class Functions>
struct FastForm {
    const char* name;
    unsigned needs;
    const Functions* functions;
};

// Whether this build has the form and a processor with these features runs it.
template <class Functions>
bool form_runs(const FastForm<Functions>& form, unsigned features = cpu_features()) {
    return form.functions != nullptr && cpu_has(form.needs, features);
}

// The form a family runs on a processor with these features: the last of
// its table that runs there, the baseline where no other does.
template <class Functions>
const FastForm<Functions>& fastest_form(const FastForm<Functions>* forms, int count,
                                        unsigned features = cpu_features()) {
    int i = count - 1;
    while (i > 0 && !form_runs(forms[i], features)) --i;
    return forms[i];
}

// The instruction sets a form's functions are compiled for, each beside
// what the form must then need: the table entry of a form whose functions
// are marked CPU_TARGET_X needs at least CPU_NEEDS_X.
constexpr unsigned CPU_NEEDS_SSE2 = CPU_SSE2;
constexpr unsigned CPU_NEEDS_AVX2 = CPU_AVX2;
constexpr unsigned CPU_NEEDS_AVX2_FMA = CPU_AVX2 | CPU_FMA;
constexpr unsigned CPU_NEEDS_AVX512BW = CPU_AVX512F | CPU_AVX512BW;
constexpr unsigned CPU_NEEDS_AVX512BW_BITS = CPU_AVX512F | CPU_AVX512BW | CPU_POPCNT | CPU_LZCNT | CPU_BMI;
constexpr unsigned CPU_NEEDS_NEON = CPU_NEON;
}  // namespace graymap_internal

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CPU_X86 1
#define CPU_TARGET_SSE2 __attribute__((target("sse2")))
#define CPU_TARGET_AVX2 __attribute__((target("avx2")))
#define CPU_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))
#define CPU_TARGET_AVX512BW __attribute__((target("avx512f,avx512bw")))
#define CPU_TARGET_AVX512BW_BITS __attribute__((target("avx512f,avx512bw,popcnt,lzcnt,bmi")))
#endif
#if defined(__aarch64__)
// NEON, with double-precision lanes, is part of every ARM64 processor, so
// its functions need no target of their own.
#define CPU_ARM64 1
#define CPU_TARGET_NEON
#endif

// A table's entry for the struct of an instruction set's functions: its
// address where this build has the set (the processor's family, and for
// some forms 64-bit x86 alone), else null.
#if defined(CPU_X86)
#define CPU_X86_FORM(functions) (&(functions))
#else
#define CPU_X86_FORM(functions) nullptr
#endif
#if defined(CPU_X86) && defined(__x86_64__)
#define CPU_X86_64_FORM(functions) (&(functions))
#else
#define CPU_X86_64_FORM(functions) nullptr
#endif
#if defined(CPU_ARM64)
#define CPU_ARM64_FORM(functions) (&(functions))
#else
#define CPU_ARM64_FORM(functions) nullptr
#endif

#endif
