// Reading PGM images: the header, and rows of raw or plain samples, all
// taken from the stream record's input buffer. Each call takes its bytes
// from a copy of the record's buffer, which it stores back once done, or
// just before it fails on the stream. So where another stream fails in the
// middle of a call (its held output, written before a wait for input), the
// record is as it was before the call: the first refill of a call writes
// that output before it moves any byte, and no later one has any to write.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "graymap.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "run.h"
#include "stream.h"

namespace graymap_internal {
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

// Fails on the stream, what the call took stored back first: a stream
// that fails is left just past the last byte read. The message is the
// stream's name and the printf-style text.
// A read error is the system's, with its errno; any other failure of a
// reader, the input's.
[[noreturn]] void fail_reading(StreamRecord& s, const InputBuffer& taken, Failure why, const char* format, ...)
    GRAYMAP_PRINTF_ARGUMENTS(4, 5);
void fail_reading(StreamRecord& s, const InputBuffer& taken, Failure why, const char* format, ...) {
    s.bytes = taken;
    va_list args;
    va_start(args, format);
    name_failure(s, format, args);
    va_end(args);
    stop_stream(s, why, why == Failure::SYSTEM ? s.error : 0);
}

[[noreturn]] void fail_read(StreamRecord& s, const InputBuffer& taken, const char* where) {
    if (s.error != 0) fail_reading(s, taken, Failure::SYSTEM, "read error %s: %s", where, std::strerror(s.error));
    fail_reading(s, taken, Failure::CALL, "input ends %s", where);
}

[[noreturn]] void fail_header_end(StreamRecord& s, const InputBuffer& taken) {
    fail_read(s, taken, "inside the PGM header");
}

[[noreturn]] void fail_row_end(StreamRecord& s, const InputBuffer& taken) {
    char where[64];
    std::snprintf(where, sizeof where, "in row %d of %d", s.reading.rows_done + 1, s.reading.rows);
    fail_read(s, taken, where);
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

[[noreturn]] void fail_named_format(StreamRecord& s, const InputBuffer& taken, const char* format,
                                    const char* conversion) {
    fail_reading(s, taken, Failure::CALL, "a %s image: %s reads grayscale PGM, P2 or P5 (%s makes one)", format,
                 program_name(), conversion);
}

[[noreturn]] void fail_not_pgm(StreamRecord& s, const InputBuffer& taken) {
    fail_reading(s, taken, Failure::CALL, "not a PGM image (the magic number is not P2 or P5)");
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
            if (count == signature.length) fail_named_format(s, bytes, signature.format, signature.conversion);
            longer_may_match = true;
        }
        if (!longer_may_match) break;
    }
    fail_not_pgm(s, bytes);
}

// A magic number of the PGM format's family, or none.
[[noreturn]] void fail_other_magic(StreamRecord& s, const InputBuffer& taken, int second) {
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
        if (second == member.second) fail_named_format(s, taken, member.format, member.conversion);
    fail_not_pgm(s, taken);
}

// Takes white space and comments up to the next other byte, which is
// left unread; EOF when nothing else is left.
int skip_white_space(StreamRecord& s, InputBuffer& bytes) {
    int c;
    do {
        c = take(s, bytes);
        if (c == '#') c = end_of_comment(s, bytes);
    } while (c != EOF && is_space(c));
    untake(bytes, c);
    return c;
}

// Skips white space and comments inside the header; takes and returns the
// first other character.
int skip_space_and_comments(StreamRecord& s, InputBuffer& bytes) {
    if (skip_white_space(s, bytes) == EOF) fail_header_end(s, bytes);
    return take(s, bytes);
}

// The first byte of the magic number, after any white space and comments,
// which may separate the images of a stream: writers end plain images with
// a space, a blank line or a comment line.
int first_of_magic(StreamRecord& s, InputBuffer& bytes) {
    const int first = take(s, bytes);
    untake(bytes, first);
    if (skip_white_space(s, bytes) != EOF) return take(s, bytes);
    const bool empty = first == EOF;
    if (s.error != 0) fail_header_end(s, bytes);
    if (s.headers_read > 0)
        fail_reading(s, bytes, Failure::CALL, "no PGM image after image %d: the input ends there", s.headers_read);
    if (!empty) fail_reading(s, bytes, Failure::CALL, "no PGM image: the input holds only white space and comments");
    fail_reading(s, bytes, Failure::CALL, "no PGM image: the input is empty");
}

// Reads one header number, from 1 to limit, after any white space and
// comments. Returns the character that ended it, which is left unread if it
// starts a comment.
int read_header_number(StreamRecord& s, InputBuffer& bytes, const char* what, std::uint64_t limit,
                       std::uint64_t* value) {
    int c = skip_space_and_comments(s, bytes);
    if (!is_digit(c))
        fail_reading(s, bytes, Failure::CALL, "malformed PGM header: the %s is not a decimal number", what);
    // Accumulation stops just past the limit, so any length of digits is safe.
    std::uint64_t n = 0;
    for (; is_digit(c); c = take(s, bytes))
        if (n <= limit) n = n * 10 + (c - '0');
    if (c == EOF) fail_header_end(s, bytes);
    if (!is_space(c) && c != '#')
        fail_reading(s, bytes, Failure::CALL, "malformed PGM header: the %s is not a decimal number", what);
    if (n > limit)
        fail_reading(s, bytes, Failure::CALL, "PGM header: %s out of range (above %" PRIu64 ")", what, limit);
    if (n == 0) fail_reading(s, bytes, Failure::CALL, "PGM header: %s 0 out of range (1 to %" PRIu64 ")", what, limit);
    *value = n;
    if (c == '#') untake(bytes, c);
    return c;
}

// Samples are shown in full up to this many digits, and longer ones by
// their first digits; so many stay far inside 64 bits.
constexpr int SHOWN_DIGITS = 18;

[[noreturn]] void fail_sample_above_maxval(StreamRecord& s, const InputBuffer& taken, std::size_t col,
                                           std::uint64_t value, bool cut, gray maxval) {
    // Columns count to at most the width, an int.
    fail_reading(s, taken, Failure::CALL, "row %d, column %d: sample %" PRIu64 "%s is above maxval %u",
                 s.reading.rows_done + 1, static_cast<int>(col) + 1, value, cut ? "..." : "", maxval);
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
void read_plain_row(StreamRecord& s, InputBuffer& taken, gray* row, int cols, gray maxval) {
    const std::uint64_t samples_after_row = rows_after(s) * static_cast<std::uint64_t>(cols);
    InputBuffer bytes = taken;
    s.must_come = 2 * (static_cast<std::uint64_t>(cols - 1) + samples_after_row);
    int c = take(s, bytes);
    for (int x = 0; x < cols; ++x) {
        s.must_come = 2 * (static_cast<std::uint64_t>(cols - x - 1) + samples_after_row);
        for (;; c = take(s, bytes)) {
            if (c == '#') c = end_of_comment(s, bytes);
            if (!is_space(c)) break;
        }
        if (!is_digit(c)) {
            if (c == EOF) fail_row_end(s, bytes);
            fail_reading(s, bytes, Failure::CALL, "row %d: a plain sample is not a decimal number",
                         s.reading.rows_done + 1);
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
        if (value > maxval) fail_sample_above_maxval(s, bytes, x, value, cut, maxval);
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
    taken = bytes;
}

// A plain image usually ends in a line end after its last sample, LF or
// CR LF; it belongs to the image, so that the next reader of the stream
// starts at the next image's magic number. Nothing more is taken: any other
// character after the last sample is left unread.
void take_line_end(StreamRecord& s, InputBuffer& bytes) {
    s.must_come = 0;
    int c = take(s, bytes);
    if (c == '\r') {
        // From a stream that may wait, an LF not yet here may be long in
        // coming, or never come: the image is complete without it, and the
        // next header read skips it as white space.
        if (bytes.next == bytes.end && reading_may_wait(s)) return;
        c = take(s, bytes);
    }
    if (c != '\n') untake(bytes, c);
}

// Converts the samples straight from the buffer, as many at a time as it
// holds; a two-byte sample cut by the buffer's end waits for its second
// byte at the buffer's start.
void read_raw_row(StreamRecord& s, InputBuffer& bytes, gray* row, int cols, gray maxval) {
    const std::size_t bytes_per_sample = maxval < 256 ? 1 : 2;
    const std::size_t count = static_cast<std::size_t>(cols);
    const std::uint64_t bytes_after_row = rows_after(s) * count * bytes_per_sample;
    for (std::size_t from = 0; from < count;) {
        while (static_cast<std::size_t>(bytes.end - bytes.next) < bytes_per_sample) {
            s.must_come = (count - from) * bytes_per_sample + bytes_after_row;
            if (!refill_input(s, bytes)) fail_row_end(s, bytes);
        }
        const std::size_t held = static_cast<std::size_t>(bytes.end - bytes.next) / bytes_per_sample;
        const std::size_t n = count - from < held ? count - from : held;
        const std::size_t below =
            samples_from_bytes(bytes.next, row + from, n, static_cast<int>(bytes_per_sample), maxval);
        if (below != n) fail_sample_above_maxval(s, bytes, from + below, row[from + below], false, maxval);
        bytes.next += n * bytes_per_sample;
        from += n;
    }
}

// Starts a call that reads the stream from where the last call left it:
// its reading anew, what the layer holds given back where it can be.
InputBuffer start_anew(StreamRecord& s) {
    input_of(s);
    give_back_input(s);
    s.ended = false;
    s.error = 0;
    s.must_come = 0;
    return s.bytes;
}

}  // namespace
}  // namespace graymap_internal

using namespace graymap_internal;

void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format) {
    StreamRecord& s = record_of(in);
    // The header starts just after what the last call took.
    InputBuffer bytes = start_anew(s);
    const int first = first_of_magic(s, bytes);
    if (first != 'P') fail_other_format(s, bytes, first);
    const int second = take(s, bytes);
    if (second == EOF) fail_header_end(s, bytes);
    if (second != '2' && second != '5') fail_other_magic(s, bytes, second);
    const int code = (first << 8) | second;

    // The magic number must be followed by white space or a comment.
    const int after_magic = take(s, bytes);
    if (after_magic == EOF) fail_header_end(s, bytes);
    if (!is_space(after_magic) && after_magic != '#')
        fail_reading(s, bytes, Failure::CALL, "malformed PGM header: no white space after the magic number");
    untake(bytes, after_magic);

    std::uint64_t width, height, max;
    read_header_number(s, bytes, "width", GRAYMAP_MAX_DIMENSION, &width);
    read_header_number(s, bytes, "height", GRAYMAP_MAX_DIMENSION, &height);
    const int end = read_header_number(s, bytes, "maxval", GRAYMAP_MAX_MAXVAL, &max);
    // The raw raster starts right after the one white-space character that
    // ends the maxval, or after the line end of a comment standing there.
    if (code == RAW_PGM && end == '#') {
        take(s, bytes);
        if (end_of_comment(s, bytes) == EOF) fail_header_end(s, bytes);
    }
    s.bytes = bytes;
    // A stream read no further than it must is left just past the header.
    if (read_bound(s) != ReadBound::NONE) give_back_input(s);
    s.reading = ImageOnStream{static_cast<int>(width), static_cast<int>(height), static_cast<gray>(max), code, 0};
    ++s.headers_read;
    *cols = s.reading.cols;
    *rows = s.reading.rows;
    *maxval = s.reading.maxval;
    *format = code;
}

int pgm_imagefollows(FILE* in) {
    StreamRecord& s = record_of(in);
    InputBuffer bytes = start_anew(s);
    const int next = skip_white_space(s, bytes);
    if (next == EOF && s.error != 0)
        fail_reading(s, bytes, Failure::SYSTEM, "read error before the next image: %s", std::strerror(s.error));
    s.bytes = bytes;
    // The stream is left at the next image's first byte, where it can be.
    give_back_input(s);
    return next != EOF;
}

void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format) {
    StreamRecord& s = record_of(in);
    ImageOnStream& image = s.reading;
    const int r = image.rows_done + 1;
    if (image.rows == 0) fail_named(s, "row %d read before the image's header", r);
    if (image.rows_done == image.rows) fail_named(s, "row %d of an image of %d read past its last row", r, image.rows);
    if (cols != image.cols || maxval != image.maxval || format != image.format)
        fail_named(s, "row %d read with a width, maxval or format code other than its header's", r);
    InputBuffer bytes = input_of(s);
    if (format == RAW_PGM) {
        read_raw_row(s, bytes, row, cols, maxval);
    } else {
        read_plain_row(s, bytes, row, cols, maxval);
        if (r == image.rows) take_line_end(s, bytes);
    }
    s.bytes = bytes;
    // After the last row the stream is left just past the image.
    if (++image.rows_done == image.rows) give_back_input(s);
}
