// Writing raw PGM images: the header and rows of samples, each checked
// against the header, then converted straight into the stream record's
// output buffer.
#include <cstdio>
#include <cstring>

#include "graymap.h"
#include "raw_samples.h"
#include "stream.h"

using namespace graymap_internal;

void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain) {
    StreamRecord& s = record_of(out);
    if (forceplain != 0) fail_named(s, "plain PGM output is not supported");
    if (cols < 1) fail_named(s, "cannot write a PGM header of width %d (1 to %d)", cols, GRAYMAP_MAX_DIMENSION);
    if (rows < 1) fail_named(s, "cannot write a PGM header of height %d (1 to %d)", rows, GRAYMAP_MAX_DIMENSION);
    if (maxval < 1 || maxval > GRAYMAP_MAX_MAXVAL)
        fail_named(s, "cannot write a PGM header of maxval %u (1 to %u)", maxval, GRAYMAP_MAX_MAXVAL);
    // A header after an image short of rows would make its rows the next
    // image's header and raster to every reader of the stream.
    if (s.writing.rows_done < s.writing.rows)
        fail_named(s, "cannot write a PGM header: the image before it has %d of its %d rows", s.writing.rows_done,
                   s.writing.rows);
    // At most 2 + 3 + 2 * 10 + 5 characters.
    char header[40];
    const std::size_t length =
        static_cast<std::size_t>(std::snprintf(header, sizeof header, "P5\n%d %d\n%u\n", cols, rows, maxval));
    for (std::size_t from = 0; from < length;) {
        std::size_t room;
        unsigned char* bytes = output_room(s, &room);
        const std::size_t n = length - from < room ? length - from : room;
        std::memcpy(bytes, header + from, n);
        output_written(s, n);
        from += n;
    }
    s.writing = ImageOnStream{cols, rows, maxval, 0, 0};
    finish_output(s);
}

void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain) {
    StreamRecord& s = record_of(out);
    ImageOnStream& image = s.writing;
    // Nothing of a row that does not fit its image is written.
    const int r = image.rows_done + 1;
    if (forceplain != 0) fail_named(s, "plain PGM output is not supported");
    if (image.rows == 0) fail_named(s, "row %d written before the image's header", r);
    if (image.rows_done == image.rows)
        fail_named(s, "row %d of an image of %d written past its last row", r, image.rows);
    if (cols != image.cols) fail_named(s, "row %d written %d samples wide, not the header's %d", r, cols, image.cols);
    if (maxval != image.maxval)
        fail_named(s, "row %d written with maxval %u, not the header's %u", r, maxval, image.maxval);
    // A row that fits in the room left is checked as it is converted, and
    // counted only if it holds no sample above maxval; a wider one, whose
    // first part may go out before its last is converted, is checked first.
    const std::size_t count = static_cast<std::size_t>(cols);
    const std::size_t bytes_per_sample = maxval < 256 ? 1 : 2;
    std::size_t room;
    unsigned char* bytes = output_room(s, &room);
    const bool fits = count <= (room + bytes_per_sample - 1) / bytes_per_sample;
    const std::size_t above = fits ? samples_to_bytes(row, bytes, count, static_cast<int>(bytes_per_sample), maxval)
                                   : first_sample_above(row, count, maxval);
    if (above != count)
        fail_named(s, "row %d, column %d: sample %u is above maxval %u, so the row is not written", r,
                   static_cast<int>(above) + 1, row[above], maxval);
    if (fits) {
        output_written(s, count * bytes_per_sample);
    } else {
        for (std::size_t from = 0; from < count;) {
            bytes = output_room(s, &room);
            // Every sample that starts in the room; the last may end past it.
            const std::size_t starting = (room + bytes_per_sample - 1) / bytes_per_sample;
            const std::size_t n = count - from < starting ? count - from : starting;
            samples_to_bytes(row + from, bytes, n, static_cast<int>(bytes_per_sample), maxval);
            output_written(s, n * bytes_per_sample);
            from += n;
        }
    }
    ++image.rows_done;
    finish_output(s);
}
