// Writing raw PGM images: the header and rows of samples, converted
// straight into the layer's output buffer.
#include <cstdio>
#include <cstring>

#include "graymap.h"
#include "raw_samples.h"
#include "streams.h"

void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain) {
    if (forceplain != 0) pm_error("plain PGM output is not supported");
    // At most 2 + 3 + 2 * 10 + 5 characters.
    char header[40];
    const std::size_t length =
        static_cast<std::size_t>(std::snprintf(header, sizeof header, "P5\n%d %d\n%u\n", cols, rows, maxval));
    for (std::size_t from = 0; from < length;) {
        std::size_t room;
        unsigned char* bytes = output_room(out, &room);
        const std::size_t n = length - from < room ? length - from : room;
        std::memcpy(bytes, header + from, n);
        output_written(n);
        from += n;
    }
    finish_output(out);
}

void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain) {
    if (forceplain != 0) pm_error("plain PGM output is not supported");
    const std::size_t bytes_per_sample = maxval < 256 ? 1 : 2;
    for (std::size_t from = 0, count = static_cast<std::size_t>(cols); from < count;) {
        std::size_t room;
        unsigned char* bytes = output_room(out, &room);
        // Every sample that starts in the room; the last may end past it.
        const std::size_t starting = (room + bytes_per_sample - 1) / bytes_per_sample;
        const std::size_t n = count - from < starting ? count - from : starting;
        samples_to_bytes(row + from, bytes, n, static_cast<int>(bytes_per_sample));
        output_written(n * bytes_per_sample);
        from += n;
    }
    finish_output(out);
}
