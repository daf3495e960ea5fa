// Reading PGM images: the header, and rows of raw or plain samples, all
// taken from the stream record's input buffer.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "graymap.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "run.h"
#include "stream.h"

namespace {

// The format codes handed from the header reader to the row reader.
constexpr int RAW_PGM = ('P' << 8) | '5';

// The next byte of the input, or EOF once it has ended or failed.
inline int take(StreamRecord& s, InputBuffer& in) {
    if (in.next == in.end && !refill_input(s, in)) return EOF;
    return *in.next++;
}

// Leaves the byte just taken to the next reader; EOF took nothing.
inline void untake(InputBuffer& in, int c) {
    if (c != EOF) --in.next;
}

// Only these six count as white space in a PGM header and a plain raster.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Takes the rest of a comment, whose '#' was taken, and returns the CR or
// LF that ends it, or EOF.
int end_of_comment(StreamRecord& s, InputBuffer& bytes) {
    int c;
    do c = take(s, bytes);
    while (c != '\n' && c != '\r' && c != EOF);
    return c;
}

[[noreturn]] void fail_read(const StreamRecord& s, const char* where) {
    if (s.error != 0) pm_error("%s: read error %s: %s", stream_name(s), where, std::strerror(s.error));
    pm_error("%s: input ends %s", stream_name(s), where);
}

[[noreturn]] void fail_header_end(const StreamRecord& s) { fail_read(s, "inside the PGM header"); }

[[noreturn]] void fail_row_end(const StreamRecord& s) {
    char where[64];
    std::snprintf(where, sizeof where, "in row %d of %d", s.reading.rows_done + 1, s.reading.rows);
    fail_read(s, where);
}

// What else users most often feed a PGM reader, told by its first bytes
// ('?' stands for any byte: a size or an offset), each with a command that
// makes a PGM image of it. A BMP file is told by its reserved bytes, which
// are 0, and the size of its second header, one of those its versions have.
struct Signature {
    const char* bytes;
    std::size_t length;
    const char* format;
    const char* conversion;
};
const Signature SIGNATURES[] = {
    {"\x89PNG\r\n\x1a\n", 8, "PNG", "gm convert in.png pgm:-"},
    {"\xff\xd8\xff", 3, "JPEG", "gm convert in.jpg pgm:-"},
    {"\xff\x0a", 2, "JPEG XL", "gm convert in.jxl pgm:-"},
    {"\0\0\0\x0cJXL \r\n\x87\n", 12, "JPEG XL", "gm convert in.jxl pgm:-"},
    {"GIF87a", 6, "GIF", "gm convert in.gif pgm:-"},
    {"GIF89a", 6, "GIF", "gm convert in.gif pgm:-"},
    {"II*\0", 4, "TIFF", "gm convert in.tif pgm:-"},
    {"MM\0*", 4, "TIFF", "gm convert in.tif pgm:-"},
    {"II+\0", 4, "BigTIFF", "gm convert in.tif pgm:-"},
    {"MM\0+", 4, "BigTIFF", "gm convert in.tif pgm:-"},
    {"BM????\0\0\0\0????\x0c\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x28\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x34\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x38\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x40\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x6c\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"BM????\0\0\0\0????\x7c\0\0\0", 18, "BMP", "gm convert in.bmp pgm:-"},
    {"RIFF????WEBP", 12, "WebP", "gm convert in.webp pgm:-"},
};
constexpr std::size_t LONGEST_SIGNATURE = 18;

bool begins(const Signature& signature, const unsigned char* seen, std::size_t count) {
    if (count > signature.length) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (signature.bytes[i] != '?' && static_cast<unsigned char>(signature.bytes[i]) != seen[i]) return false;
    return true;
}

[[noreturn]] void fail_named_format(const StreamRecord& s, const char* format, const char* conversion) {
    pm_error("%s: a %s image: %s reads grayscale PGM, P2 or P5 (%s makes one)", stream_name(s), format, program_name(),
             conversion);
}

// An input that does not start with 'P': named by its signature where it
// has one of those above, taking no more bytes than telling it needs.
[[noreturn]] void fail_other_format(StreamRecord& s, InputBuffer& bytes, int first) {
    unsigned char seen[LONGEST_SIGNATURE];
    std::size_t count = 0;
    for (int c = first; c != EOF && count < LONGEST_SIGNATURE; c = take(s, bytes)) {
        seen[count++] = static_cast<unsigned char>(c);
        bool longer_may_match = false;
        for (const Signature& signature : SIGNATURES) {
            if (!begins(signature, seen, count)) continue;
            if (count == signature.length) fail_named_format(s, signature.format, signature.conversion);
            longer_may_match = true;
        }
        if (!longer_may_match) break;
    }
    pm_error("%s: not a PGM image (the magic number is not P2 or P5)", stream_name(s));
}

// A magic number of the PGM format's family, or none.
[[noreturn]] void fail_other_magic(const StreamRecord& s, int second) {
    const struct {
        char second;
        const char* format;
        const char* conversion;
    } family[] = {{'1', "PBM (bitmap)", "gm convert in.pbm pgm:-"},
                  {'4', "PBM (bitmap)", "gm convert in.pbm pgm:-"},
                  {'3', "PPM (color)", "gm convert in.ppm pgm:-"},
                  {'6', "PPM (color)", "gm convert in.ppm pgm:-"},
                  {'7', "PAM", "gm convert in.pam pgm:-"},
                  {'f', "PFM (floating-point)", "vips linear in.pfm out.pgm 255 0 --uchar"},
                  {'F', "PFM (floating-point)", "vips linear in.pfm out.pgm 255 0 --uchar"}};
    for (const auto& member : family)
        if (second == member.second) fail_named_format(s, member.format, member.conversion);
    pm_error("%s: not a PGM image (the magic number is not P2 or P5)", stream_name(s));
}

// Skips white space and comments; returns the first other character.
int skip_space_and_comments(StreamRecord& s, InputBuffer& bytes) {
    for (;;) {
        int c = take(s, bytes);
        if (c == '#') c = end_of_comment(s, bytes);
        if (c == EOF) fail_header_end(s);
        if (!is_space(c)) return c;
    }
}

// The first byte of the magic number, after any white space and comments,
// which may separate the images of a stream: writers end plain images with
// a space, a blank line or a comment line.
int first_of_magic(StreamRecord& s, InputBuffer& bytes) {
    int c = take(s, bytes);
    const bool empty = c == EOF;
    for (;; c = take(s, bytes)) {
        if (c == '#') c = end_of_comment(s, bytes);
        if (c == EOF) break;
        if (!is_space(c)) return c;
    }
    if (s.error != 0) fail_header_end(s);
    if (!empty) pm_error("%s: no PGM image: the input holds only white space and comments", stream_name(s));
    pm_error("%s: no PGM image: the input is empty", stream_name(s));
}

// Reads one header number, from 1 to limit, after any white space and
// comments. Returns the character that ended it, which is left unread if it
// starts a comment.
int read_header_number(StreamRecord& s, InputBuffer& bytes, const char* what, std::uint64_t limit,
                       std::uint64_t* value) {
    int c = skip_space_and_comments(s, bytes);
    if (!is_digit(c)) pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(s), what);
    // Accumulation stops just past the limit, so any length of digits is safe.
    std::uint64_t n = 0;
    for (; is_digit(c); c = take(s, bytes))
        if (n <= limit) n = n * 10 + (c - '0');
    if (c == EOF) fail_header_end(s);
    if (!is_space(c) && c != '#')
        pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(s), what);
    if (n > limit) pm_error("%s: PGM header: %s out of range (above %" PRIu64 ")", stream_name(s), what, limit);
    if (n == 0) pm_error("%s: PGM header: %s 0 out of range (1 to %" PRIu64 ")", stream_name(s), what, limit);
    *value = n;
    if (c == '#') untake(bytes, c);
    return c;
}

// Samples are shown in full up to this many digits, and longer ones by
// their first digits; so many stay far inside 64 bits.
constexpr int SHOWN_DIGITS = 18;

[[noreturn]] void fail_sample_above_maxval(const StreamRecord& s, std::size_t col, std::uint64_t value, bool cut,
                                           gray maxval) {
    // Columns count to at most the width, an int.
    pm_error("%s: row %d, column %d: sample %" PRIu64 "%s is above maxval %u", stream_name(s), s.reading.rows_done + 1,
             static_cast<int>(col) + 1, value, cut ? "..." : "", maxval);
}

// The rows after this one that a read may reach into: none where the reads
// are bounded by the row.
std::uint64_t rows_after(const StreamRecord& s) {
    if (read_bound(s) == ReadBound::ROW) return 0;
    return static_cast<std::uint64_t>(s.reading.rows - s.reading.rows_done - 1);
}

// Reads one row of plain samples, each after any white space and comments,
// which run from '#' to the next CR or LF as in the header; a '#' right
// after a sample's digits ends the sample. The character that ends the last
// sample is left to the next row. Wherever the reader stands while it reads
// a sample, every sample after it still needs a separator and a digit.
void read_plain_row(StreamRecord& s, gray* row, int cols, gray maxval) {
    const std::uint64_t samples_after_row = rows_after(s) * static_cast<std::uint64_t>(cols);
    InputBuffer bytes = s.bytes;
    s.must_come = 2 * (static_cast<std::uint64_t>(cols - 1) + samples_after_row);
    int c = take(s, bytes);
    for (int x = 0; x < cols; ++x) {
        s.must_come = 2 * (static_cast<std::uint64_t>(cols - x - 1) + samples_after_row);
        for (;; c = take(s, bytes)) {
            if (c == '#') c = end_of_comment(s, bytes);
            if (!is_space(c)) break;
        }
        if (!is_digit(c)) {
            s.bytes = bytes;
            if (c == EOF) fail_row_end(s);
            pm_error("%s: row %d: a plain sample is not a decimal number", stream_name(s), s.reading.rows_done + 1);
        }
        // Leading zeros add no digits; past SHOWN_DIGITS the value is far
        // above any maxval, and only its first digits are kept for the message.
        std::uint64_t value = 0;
        int digits = 0;
        bool cut = false;
        for (; is_digit(c); c = take(s, bytes)) {
            if (digits < SHOWN_DIGITS) {
                value = value * 10 + (c - '0');
                digits += value != 0;
            } else {
                cut = true;
            }
        }
        if (value > maxval) {
            s.bytes = bytes;
            fail_sample_above_maxval(s, x, value, cut, maxval);
        }
        row[x] = static_cast<gray>(value);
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
                c = take(s, bytes);
            }
        }
    }
    untake(bytes, c);
    s.bytes = bytes;
}

// A plain image usually ends in a line end after its last sample, LF or
// CR LF; it belongs to the image, so that the next reader of the stream
// starts at the next image's magic number. Nothing more is taken: any other
// character after the last sample is left unread.
void take_line_end(StreamRecord& s) {
    s.must_come = 0;
    int c = take(s, s.bytes);
    if (c == '\r') {
        // From a stream that may wait, an LF not yet here may be long in
        // coming, or never come: the image is complete without it, and the
        // next header read skips it as white space.
        if (s.bytes.next == s.bytes.end && reading_may_wait(s)) return;
        c = take(s, s.bytes);
    }
    if (c != '\n') untake(s.bytes, c);
}

// Converts the samples straight from the buffer, as many at a time as it
// holds; a two-byte sample cut by the buffer's end waits for its second
// byte at the buffer's start.
void read_raw_row(StreamRecord& s, gray* row, int cols, gray maxval) {
    InputBuffer& bytes = s.bytes;
    const std::size_t bytes_per_sample = maxval < 256 ? 1 : 2;
    const std::size_t count = static_cast<std::size_t>(cols);
    const std::uint64_t bytes_after_row = rows_after(s) * count * bytes_per_sample;
    for (std::size_t from = 0; from < count;) {
        while (static_cast<std::size_t>(bytes.end - bytes.next) < bytes_per_sample) {
            s.must_come = (count - from) * bytes_per_sample + bytes_after_row;
            if (!refill_input(s, bytes)) fail_row_end(s);
        }
        const std::size_t held = static_cast<std::size_t>(bytes.end - bytes.next) / bytes_per_sample;
        const std::size_t n = count - from < held ? count - from : held;
        const std::size_t below =
            samples_from_bytes(bytes.next, row + from, n, static_cast<int>(bytes_per_sample), maxval);
        if (below != n) fail_sample_above_maxval(s, from + below, row[from + below], false, maxval);
        bytes.next += n * bytes_per_sample;
        from += n;
    }
}

}  // namespace

void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format) {
    StreamRecord& s = record_of(in);
    InputBuffer& bytes = input_of(s);
    // The header starts just after what the last call took.
    give_back_input(s);
    s.ended = false;
    s.error = 0;
    s.must_come = 0;
    s.reading = ImageOnStream{};

    const int first = first_of_magic(s, bytes);
    if (first != 'P') fail_other_format(s, bytes, first);
    const int second = take(s, bytes);
    if (second == EOF) fail_header_end(s);
    if (second != '2' && second != '5') fail_other_magic(s, second);
    *format = (first << 8) | second;

    // The magic number must be followed by white space or a comment.
    const int after_magic = take(s, bytes);
    if (after_magic == EOF) fail_header_end(s);
    if (!is_space(after_magic) && after_magic != '#')
        pm_error("%s: malformed PGM header: no white space after the magic number", stream_name(s));
    untake(bytes, after_magic);

    std::uint64_t width, height, max;
    read_header_number(s, bytes, "width", GRAYMAP_MAX_DIMENSION, &width);
    read_header_number(s, bytes, "height", GRAYMAP_MAX_DIMENSION, &height);
    const int end = read_header_number(s, bytes, "maxval", GRAYMAP_MAX_MAXVAL, &max);
    // The raw raster starts right after the one white-space character that
    // ends the maxval, or after the line end of a comment standing there.
    if (*format == RAW_PGM && end == '#') {
        take(s, bytes);
        if (end_of_comment(s, bytes) == EOF) fail_header_end(s);
    }
    // A stream read no further than it must is left just past the header.
    if (read_bound(s) != ReadBound::NONE) give_back_input(s);
    *cols = s.reading.cols = static_cast<int>(width);
    *rows = s.reading.rows = static_cast<int>(height);
    *maxval = s.reading.maxval = static_cast<gray>(max);
    s.reading.format = *format;
}

void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format) {
    StreamRecord& s = record_of(in);
    ImageOnStream& image = s.reading;
    const int r = image.rows_done + 1;
    if (image.rows == 0) pm_error("%s: row %d read before the image's header", stream_name(s), r);
    if (image.rows_done == image.rows)
        pm_error("%s: row %d of an image of %d read past its last row", stream_name(s), r, image.rows);
    if (cols != image.cols || maxval != image.maxval || format != image.format)
        pm_error("%s: row %d read with a width, maxval or format code other than its header's", stream_name(s), r);
    input_of(s);
    if (format == RAW_PGM) {
        read_raw_row(s, row, cols, maxval);
    } else {
        read_plain_row(s, row, cols, maxval);
        if (r == image.rows) take_line_end(s);
    }
    // After the last row the stream is left just past the image.
    if (++image.rows_done == image.rows) give_back_input(s);
}
