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
#include "streams.h"

namespace {

// The format codes handed from the header reader to the row reader.
constexpr int PLAIN_PGM = ('P' << 8) | '2';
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
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
    std::snprintf(where, sizeof where, "in row %d of %d", s.rows_read + 1, s.rows);
    fail_read(s, where);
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
    pm_error("%s: row %d, column %d: sample %" PRIu64 "%s is above maxval %u", stream_name(s), s.rows_read + 1,
             static_cast<int>(col) + 1, value, cut ? "..." : "", maxval);
}

// Reads one row of plain samples, each after any white space and comments,
// which run from '#' to the next CR or LF as in the header; a '#' right
// after a sample's digits ends the sample. The character that ends the last
// sample is left to the next row.
void read_plain_row(StreamRecord& s, gray* row, int cols, gray maxval) {
    InputBuffer bytes = s.bytes;
    int c = take(s, bytes);
    for (int x = 0; x < cols; ++x) {
        for (;; c = take(s, bytes)) {
            if (c == '#') c = end_of_comment(s, bytes);
            if (!is_space(c)) break;
        }
        if (!is_digit(c)) {
            s.bytes = bytes;
            if (c == EOF) fail_row_end(s);
            pm_error("%s: row %d: a plain sample is not a decimal number", stream_name(s), s.rows_read + 1);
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
    int c = take(s, s.bytes);
    if (c == '\r') {
        // From a stream that may wait, an LF not yet here may be long in
        // coming, or never come: the image is complete without it, and the
        // next header read on the stream takes it.
        if (s.bytes.next == s.bytes.end && s.may_wait) {
            s.lf_may_follow = true;
            return;
        }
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
    for (std::size_t from = 0, count = static_cast<std::size_t>(cols); from < count;) {
        while (static_cast<std::size_t>(bytes.end - bytes.next) < bytes_per_sample)
            if (!refill_input(s, bytes)) fail_row_end(s);
        const std::size_t held = static_cast<std::size_t>(bytes.end - bytes.next) / bytes_per_sample;
        const std::size_t n = count - from < held ? count - from : held;
        const std::size_t below =
            samples_from_bytes(bytes.next, row + from, n, static_cast<int>(bytes_per_sample), maxval);
        if (below != n) fail_sample_above_maxval(s, from + below, row[from + below], false, maxval);
        bytes.next += n * bytes_per_sample;
        from += n;
    }
}

// How many more bytes of a caller's stream surely belong to the image, from
// where the row starts: a raw row's own bytes, so that rows flow from a
// pipe; every plain sample left takes a digit, and all but the last a
// separator after it.
std::uint64_t bytes_surely_left(const StreamRecord& s) {
    const std::uint64_t held = static_cast<std::uint64_t>(s.bytes.end - s.bytes.next);
    std::uint64_t left;
    if (s.format == RAW_PGM)
        left = static_cast<std::uint64_t>(s.cols) * (s.maxval < 256 ? 1 : 2);
    else
        left = 2 * static_cast<std::uint64_t>(s.rows - s.rows_read) * static_cast<std::uint64_t>(s.cols) - 1;
    return left > held ? left - held : 0;
}

}  // namespace

void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format) {
    StreamRecord& s = record_of(in);
    InputBuffer& bytes = input_of(s);
    // Anything held from an image not read to its end goes back first.
    set_input_back(s);
    s.ended = false;
    s.error = 0;
    s.may_take = 0;
    s.rows = s.rows_read = 0;
    if (s.lf_may_follow) {
        s.lf_may_follow = false;
        const int c = take(s, bytes);
        if (c != '\n') untake(bytes, c);
    }

    const int first = take(s, bytes);
    if (first == EOF) fail_header_end(s);
    const int second = take(s, bytes);
    if (second == EOF && first == 'P') fail_header_end(s);
    if (first != 'P' || (second != '2' && second != '5'))
        pm_error("%s: not a PGM image (the magic number is not P2 or P5)", stream_name(s));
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
    // A caller's stream is left just past the header.
    if (!s.own) give_back_input(s);
    *cols = s.cols = static_cast<int>(width);
    *rows = s.rows = static_cast<int>(height);
    *maxval = s.maxval = static_cast<gray>(max);
    s.format = *format;
}

void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format) {
    StreamRecord& s = record_of(in);
    if (s.rows == 0) pm_error("%s: a row read before the image's header", stream_name(s));
    if (s.rows_read == s.rows) pm_error("%s: a row read past the image's last row, %d", stream_name(s), s.rows);
    if (cols != s.cols || maxval != s.maxval || format != s.format)
        pm_error("%s: row %d read with a width, maxval or format code other than its header's", stream_name(s),
                 s.rows_read + 1);
    input_of(s);
    if (!s.own) s.may_take = bytes_surely_left(s);
    if (format == RAW_PGM) {
        read_raw_row(s, row, cols, maxval);
    } else {
        read_plain_row(s, row, cols, maxval);
        if (s.rows_read + 1 == s.rows) take_line_end(s);
    }
    // After the last row the stream is left just past the image.
    if (++s.rows_read == s.rows) give_back_input(s);
}
