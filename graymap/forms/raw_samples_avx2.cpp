// The AVX2 form of the raw sample conversions: the plain loops, vectorised
// by the compiler for AVX2.
#include "raw_samples.h"

#if defined(CPU_X86)
#include "raw_sample_loops.h"

namespace graymap_internal {
namespace {

CPU_TARGET_AVX2 std::size_t from_bytes(const unsigned char* bytes, gray* row, std::size_t n, int bytes_per_sample,
                                       gray maxval) {
    return from_bytes_loop(bytes, row, n, bytes_per_sample, maxval);
}

CPU_TARGET_AVX2 std::size_t to_bytes(const gray* row, unsigned char* bytes, std::size_t n, int bytes_per_sample,
                                     gray maxval) {
    return to_bytes_loop(row, bytes, n, bytes_per_sample, maxval);
}

CPU_TARGET_AVX2 std::size_t first_above(const gray* row, std::size_t n, gray maxval) {
    return first_above_loop(row, n, maxval);
}

}  // namespace

extern const RawSampleFunctions AVX2_RAW_SAMPLES = {from_bytes, to_bytes, first_above};

}  // namespace graymap_internal

#endif
