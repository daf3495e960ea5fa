// Reading PGM images: the header, and rows of raw or plain samples, all
// taken from the layer's input buffer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "graymap.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "streams.h"

namespace {

// The format codes handed from the header reader to the row reader.
constexpr int PLAIN_PGM = ('P' << 8) | '2';
constexpr int RAW_PGM = ('P' << 8) | '5';

// The image being read: its height and how many rows were read so far, so
// that a failing row can be named.
int image_rows = 0;
int rows_read = 0;

// The next byte of the input, or EOF once it has ended or failed.
inline int take(InputBuffer& in) {
    if (in.next == in.end && !refill_input(in)) return EOF;
    return *in.next++;
}

// Leaves the byte just taken to the next reader; EOF took nothing.
inline void untake(InputBuffer& in, int c) {
    if (c != EOF) --in.next;
}

// Only these six count as white space in a PGM header and a plain raster.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Takes the rest of a comment, whose '#' was taken, and returns the CR or
// LF that ends it, or EOF.
int end_of_comment(InputBuffer& bytes) {
    int c;
    do c = take(bytes);
    while (c != '\n' && c != '\r' && c != EOF);
    return c;
}

[[noreturn]] void fail_read(FILE* in, const char* where) {
    if (input_error() != 0) pm_error("%s: read error %s: %s", stream_name(in), where, std::strerror(input_error()));
    pm_error("%s: input ends %s", stream_name(in), where);
}

[[noreturn]] void fail_header_end(FILE* in) { fail_read(in, "inside the PGM header"); }

[[noreturn]] void fail_row_end(FILE* in) {
    char where[64];
    std::snprintf(where, sizeof where, "in row %d of %d", rows_read + 1, image_rows);
    fail_read(in, where);
}

// Skips white space and comments; returns the first other character.
int skip_space_and_comments(FILE* in, InputBuffer& bytes) {
    for (;;) {
        int c = take(bytes);
        if (c == '#') c = end_of_comment(bytes);
        if (c == EOF) fail_header_end(in);
        if (!is_space(c)) return c;
    }
}

// Reads one header number, from 1 to limit, after any white space and
// comments. Returns the character that ended it, which is left unread if it
// starts a comment.
int read_header_number(FILE* in, InputBuffer& bytes, const char* what, std::uint64_t limit, std::uint64_t* value) {
    int c = skip_space_and_comments(in, bytes);
    if (!is_digit(c)) pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(in), what);
    // Accumulation stops just past the limit, so any length of digits is safe.
    std::uint64_t n = 0;
    for (; is_digit(c); c = take(bytes))
        if (n <= limit) n = n * 10 + (c - '0');
    if (c == EOF) fail_header_end(in);
    if (!is_space(c) && c != '#')
        pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(in), what);
    if (n > limit) pm_error("%s: PGM header: %s out of range (above %llu)", stream_name(in), what,
                            static_cast<unsigned long long>(limit));
    if (n == 0) pm_error("%s: PGM header: %s 0 out of range (1 to %llu)", stream_name(in), what,
                         static_cast<unsigned long long>(limit));
    *value = n;
    if (c == '#') untake(bytes, c);
    return c;
}

// Reads one row of plain samples, each after any white space and comments,
// which run from '#' to the next CR or LF as in the header; a '#' right
// after a sample's digits ends the sample. The character that ends the last
// sample is left to the next row.
void read_plain_row(FILE* in, InputBuffer& buffer, gray* row, int cols, gray maxval) {
    InputBuffer bytes = buffer;
    int c = take(bytes);
    for (int x = 0; x < cols; ++x) {
        for (;; c = take(bytes)) {
            if (c == '#') c = end_of_comment(bytes);
            if (!is_space(c)) break;
        }
        if (!is_digit(c)) {
            if (c == EOF) fail_row_end(in);
            pm_error("%s: row %d: a plain sample is not a decimal number", stream_name(in), rows_read + 1);
        }
        // Accumulation stops just past maxval, so any length of digits is safe.
        gray value = 0;
        for (; is_digit(c); c = take(bytes))
            if (value <= maxval) value = value * 10 + (c - '0');
        if (value > maxval)
            pm_error("%s: row %d: a sample is above maxval %u", stream_name(in), rows_read + 1, maxval);
        row[x] = value;
        // After white space no number runs on, so the fast path may take
        // the next samples from the buffer, as many as it can.
        if (is_space(c) && x + 1 < cols) {
            std::size_t consumed;
            const char* text = reinterpret_cast<const char*>(bytes.next);
            const std::size_t taken = samples_from_text(text, static_cast<std::size_t>(bytes.end - bytes.next),
                                                        row + x + 1, cols - x - 1, maxval, &consumed);
            if (consumed != 0) {
                x += static_cast<int>(taken);
                bytes.next += consumed;
                c = take(bytes);
            }
        }
    }
    untake(bytes, c);
    buffer = bytes;
}

// A plain image usually ends in a line end after its last sample, LF or
// CR LF; it belongs to the image, so that the next reader of the stream
// starts at the next image's magic number. Nothing more is taken: any other
// character after the last sample is left unread.
void take_line_end(InputBuffer& bytes) {
    int c = take(bytes);
    if (c == '\r') c = take(bytes);
    if (c != '\n') untake(bytes, c);
}

[[noreturn]] void fail_sample_above_maxval(FILE* in, std::size_t col, gray value, gray maxval) {
    // Columns count to at most the width, an int.
    pm_error("%s: row %d, column %d: sample %u is above maxval %u", stream_name(in), rows_read + 1,
             static_cast<int>(col) + 1, value, maxval);
}

// Converts the samples straight from the buffer, as many at a time as it
// holds; a two-byte sample cut by the buffer's end waits for its second
// byte at the buffer's start.
void read_raw_row(FILE* in, InputBuffer& bytes, gray* row, int cols, gray maxval) {
    const std::size_t bytes_per_sample = maxval < 256 ? 1 : 2;
    for (std::size_t from = 0, count = static_cast<std::size_t>(cols); from < count;) {
        while (static_cast<std::size_t>(bytes.end - bytes.next) < bytes_per_sample)
            if (!refill_input(bytes)) fail_row_end(in);
        const std::size_t held = static_cast<std::size_t>(bytes.end - bytes.next) / bytes_per_sample;
        const std::size_t n = count - from < held ? count - from : held;
        const std::size_t below =
            samples_from_bytes(bytes.next, row + from, n, static_cast<int>(bytes_per_sample), maxval);
        if (below != n) fail_sample_above_maxval(in, from + below, row[from + below], maxval);
        bytes.next += n * bytes_per_sample;
        from += n;
    }
}

}  // namespace

void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format) {
    InputBuffer& bytes = input_of(in);
    const int first = take(bytes);
    if (first == EOF) fail_header_end(in);
    const int second = take(bytes);
    if (second == EOF && first == 'P') fail_header_end(in);
    if (first != 'P' || (second != '2' && second != '5'))
        pm_error("%s: not a PGM image (the magic number is not P2 or P5)", stream_name(in));
    *format = (first << 8) | second;

    // The magic number must be followed by white space or a comment.
    const int after_magic = take(bytes);
    if (after_magic == EOF) fail_header_end(in);
    if (!is_space(after_magic) && after_magic != '#')
        pm_error("%s: malformed PGM header: no white space after the magic number", stream_name(in));
    untake(bytes, after_magic);

    std::uint64_t width, height, max;
    read_header_number(in, bytes, "width", GRAYMAP_MAX_DIMENSION, &width);
    read_header_number(in, bytes, "height", GRAYMAP_MAX_DIMENSION, &height);
    const int end = read_header_number(in, bytes, "maxval", GRAYMAP_MAX_MAXVAL, &max);
    // The raw raster starts right after the one white-space character that
    // ends the maxval, or after the line end of a comment standing there.
    if (*format == RAW_PGM && end == '#') {
        take(bytes);
        if (end_of_comment(bytes) == EOF) fail_header_end(in);
    }
    *cols = static_cast<int>(width);
    *rows = static_cast<int>(height);
    *maxval = static_cast<gray>(max);
    image_rows = *rows;
    rows_read = 0;
}

void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format) {
    InputBuffer& bytes = input_of(in);
    if (format == RAW_PGM) {
        read_raw_row(in, bytes, row, cols, maxval);
    } else if (format == PLAIN_PGM) {
        read_plain_row(in, bytes, row, cols, maxval);
        if (rows_read + 1 == image_rows) take_line_end(bytes);
    } else {
        pm_error("unknown PGM format code %d", format);
    }
    // After the last row the stream is left just past the image.
    if (++rows_read == image_rows) release_input(in);
}
