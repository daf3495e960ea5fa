// The enhancement of an image in memory: each row widened into a window of
// three rows of samples, the interior computed by the fastest row form, and
// the output row narrowed into the caller's memory as soon as it is
// complete, so that the output may be the input itself.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "edgeboost.h"
#include "reason.h"
#include "rows.h"

namespace edgeboost_internal {
namespace {

// The bytes of one row, and of the whole image from its first byte.
std::size_t row_bytes(int width, int sample_size) { return static_cast<std::size_t>(width) * sample_size; }

std::uintptr_t image_end(const void* start, std::ptrdiff_t stride, int width, int height, int sample_size) {
    return reinterpret_cast<std::uintptr_t>(start) + static_cast<std::size_t>(height - 1) * stride +
           row_bytes(width, sample_size);
}

const unsigned char* row_of(const void* image, std::ptrdiff_t stride, int r) {
    return static_cast<const unsigned char*>(image) + static_cast<std::ptrdiff_t>(r) * stride;
}

// Row r's samples, widened.
void widen(const unsigned char* row, int sample_size, int width, gray* into) {
    if (sample_size == 1) {
        for (int x = 0; x < width; ++x) into[x] = row[x];
    } else {
        const auto* samples = reinterpret_cast<const std::uint16_t*>(row);
        for (int x = 0; x < width; ++x) into[x] = samples[x];
    }
}

// Samples at most maxval, so each fits the caller's type.
void narrow(const gray* from, int sample_size, int width, unsigned char* row) {
    if (sample_size == 1) {
        for (int x = 0; x < width; ++x) row[x] = static_cast<unsigned char>(from[x]);
    } else {
        auto* samples = reinterpret_cast<std::uint16_t*>(row);
        for (int x = 0; x < width; ++x) samples[x] = static_cast<std::uint16_t>(from[x]);
    }
}

// The first sample above maxval, as "row r, column c" from 1, or false.
bool find_sample_above(const void* in, std::ptrdiff_t stride, int width, int height, int sample_size, unsigned maxval,
                       int* row, int* column, unsigned* value) {
    for (int r = 0; r < height; ++r) {
        const unsigned char* bytes = row_of(in, stride, r);
        for (int x = 0; x < width; ++x) {
            const unsigned v = sample_size == 1 ? bytes[x] : reinterpret_cast<const std::uint16_t*>(bytes)[x];
            if (v > maxval) {
                *row = r + 1;
                *column = x + 1;
                *value = v;
                return true;
            }
        }
    }
    return false;
}

}  // namespace
}  // namespace edgeboost_internal

using namespace edgeboost_internal;

int edgeboost_enhance(const void* in, ptrdiff_t in_stride, void* out, ptrdiff_t out_stride, int width, int height,
                      int sample_size, unsigned maxval, int level, char* reason, size_t reason_size) {
    // The arguments, each refused with what it is and what it may be.
    Reason why{reason, reason_size};
    if (static_cast<unsigned>(level) - 1u > 8u) return why.invalid("level %d is not 1 to 9", level);
    if (sample_size != 1 && sample_size != 2) return why.invalid("a sample of %d bytes: it is 1 or 2", sample_size);
    const unsigned top = sample_size == 1 ? 255u : 65535u;
    if (maxval < 1 || maxval > top)
        return why.invalid("maxval %u is not 1 to %u, as %d-byte samples hold", maxval, top, sample_size);
    if (width < 1 || height < 1) return why.invalid("an image of %d by %d: each is at least 1", width, height);
    if (in == nullptr || out == nullptr)
        return why.invalid("the %s is a null pointer", in == nullptr ? "input" : "output");
    const auto least = static_cast<ptrdiff_t>(row_bytes(width, sample_size));
    if (in_stride < least || out_stride < least)
        return why.invalid("a stride of %" PRId64 " bytes, below the %" PRId64 " of a row",
                           static_cast<std::int64_t>(in_stride < least ? in_stride : out_stride),
                           static_cast<std::int64_t>(least));
    if (sample_size == 2 && ((in_stride | out_stride) % 2 != 0 ||
                             (reinterpret_cast<std::uintptr_t>(in) | reinterpret_cast<std::uintptr_t>(out)) % 2 != 0))
        return why.invalid("2-byte samples at an odd address or stride");
    const bool in_place = in == out && in_stride == out_stride;
    const std::uintptr_t in_start = reinterpret_cast<std::uintptr_t>(in),
                         out_start = reinterpret_cast<std::uintptr_t>(out);
    if (!in_place && in_start < image_end(out, out_stride, width, height, sample_size) &&
        out_start < image_end(in, in_stride, width, height, sample_size))
        return why.invalid("the output overlaps the input other than as the same memory with the same stride");
    int bad_row, bad_column;
    unsigned bad_value;
    if (maxval < top &&
        find_sample_above(in, in_stride, width, height, sample_size, maxval, &bad_row, &bad_column, &bad_value))
        return why.invalid("row %d, column %d: sample %u is above maxval %u", bad_row, bad_column, bad_value, maxval);

    // The first row passes through unchanged, as does an image of one row.
    const auto row_size = static_cast<std::size_t>(least);
    auto* out_bytes = static_cast<unsigned char*>(out);
    if (!in_place) std::memcpy(out_bytes, in, row_size);
    if (height == 1) return EDGEBOOST_OK;

    // The window of three rows, widened, and the output row.
    auto* rows = static_cast<gray*>(std::malloc(4 * static_cast<std::size_t>(width) * sizeof(gray)));
    if (rows == nullptr) return why.system("out of memory for four rows of %d samples", width);
    gray *previous = rows, *current = rows + width, *next = rows + 2 * width, *row_out = rows + 3 * width;
    const RowPlan plan = plan_rows(fastest_row_form(), level, maxval);
    widen(row_of(in, in_stride, 0), sample_size, width, current);
    widen(row_of(in, in_stride, 1), sample_size, width, next);
    // Each interior row once the row below it is in the window: in place,
    // row r is written only after row r + 1 has been read.
    for (int r = 1; r < height - 1; ++r) {
        std::swap(previous, current);
        std::swap(current, next);
        widen(row_of(in, in_stride, r + 1), sample_size, width, next);
        row_out[0] = current[0];
        plan.function(previous, current, next, row_out, width, plan);
        row_out[width - 1] = current[width - 1];
        narrow(row_out, sample_size, width, out_bytes + static_cast<std::ptrdiff_t>(r) * out_stride);
    }
    // The last row passes through unchanged.
    if (!in_place)
        std::memcpy(out_bytes + static_cast<std::ptrdiff_t>(height - 1) * out_stride, row_of(in, in_stride, height - 1),
                    row_size);
    std::free(rows);
    return EDGEBOOST_OK;
}
