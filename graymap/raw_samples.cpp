// Raw sample conversion: plain loops that the compiler turns into vector
// code, built once for the baseline and once each for AVX2 and AVX-512 on
// x86, with the form picked at run time as the row computation's is.
#include "raw_samples.h"

#include <cstdint>

namespace {

// The bodies, inlined into each form below and vectorised there.
#define INLINE inline __attribute__((always_inline))

INLINE std::size_t from_bytes(const unsigned char* __restrict bytes, gray* __restrict row, std::size_t n,
                              int bytes_per_sample, gray maxval) {
    if (bytes_per_sample == 1) {
        for (std::size_t x = 0; x < n; ++x) row[x] = bytes[x];
    } else {
        for (std::size_t x = 0; x < n; ++x) row[x] = static_cast<gray>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
    }
    // A full-range maxval admits every value the bytes can hold.
    if (maxval == 255 || maxval == 65535) return n;
    // Any sample above maxval, found without a branch a sample, then where.
    gray largest = 0;
    for (std::size_t x = 0; x < n; ++x) largest = row[x] > largest ? row[x] : largest;
    if (largest <= maxval) return n;
    std::size_t x = 0;
    while (row[x] <= maxval) ++x;
    return x;
}

INLINE void to_bytes(const gray* __restrict row, unsigned char* __restrict bytes, std::size_t n,
                     int bytes_per_sample) {
    if (bytes_per_sample == 1) {
        for (std::size_t x = 0; x < n; ++x) bytes[x] = static_cast<unsigned char>(row[x]);
    } else {
        for (std::size_t x = 0; x < n; ++x) {
            bytes[2 * x] = static_cast<unsigned char>(row[x] >> 8);
            bytes[2 * x + 1] = static_cast<unsigned char>(row[x]);
        }
    }
}

typedef std::size_t (*FromBytes)(const unsigned char*, gray*, std::size_t, int, gray);
typedef void (*ToBytes)(const gray*, unsigned char*, std::size_t, int);

std::size_t baseline_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

void baseline_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample) {
    to_bytes(row, bytes, n, bytes_per_sample);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define EDGEBOOST_X86 1

#define AVX2 __attribute__((target("avx2")))
#define AVX512 __attribute__((target("avx512f,avx512bw")))

AVX2 std::size_t avx2_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                 gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

AVX2 void avx2_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample) {
    to_bytes(row, bytes, n, bytes_per_sample);
}

AVX512 std::size_t avx512_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                     gray maxval) {
    return from_bytes(bytes, row, n, bytes_per_sample, maxval);
}

AVX512 void avx512_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample) {
    to_bytes(row, bytes, n, bytes_per_sample);
}
#endif

FromBytes from_bytes_form = nullptr;
ToBytes to_bytes_form = nullptr;

void choose_forms() {
    from_bytes_form = baseline_from_bytes;
    to_bytes_form = baseline_to_bytes;
#ifdef EDGEBOOST_X86
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
        from_bytes_form = avx512_from_bytes;
        to_bytes_form = avx512_to_bytes;
    } else if (__builtin_cpu_supports("avx2")) {
        from_bytes_form = avx2_from_bytes;
        to_bytes_form = avx2_to_bytes;
    }
#endif
}

}  // namespace

std::size_t samples_from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                               gray maxval) {
    if (from_bytes_form == nullptr) choose_forms();
    return from_bytes_form(bytes, row, n, bytes_per_sample, maxval);
}

void samples_to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample) {
    if (to_bytes_form == nullptr) choose_forms();
    to_bytes_form(row, bytes, n, bytes_per_sample);
}
