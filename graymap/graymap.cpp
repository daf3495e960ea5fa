// The graymap layer: the program's name and its usage and failure reports,
// opening, buffering and closing streams, row allocation, and reading and
// writing PGM headers and rows.
#include "graymap.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plain_samples.h"
#include "raw_samples.h"
#include "stream_buffer.h"
#include "system_text.h"

#ifndef GRAYMAP_VERSION
#error "GRAYMAP_VERSION must name the release"
#endif

namespace {

// The format codes handed from the header reader to the row reader.
constexpr int PLAIN_PGM = ('P' << 8) | '2';
constexpr int RAW_PGM = ('P' << 8) | '5';

// The name messages begin with: argv[0] without its folder (and on Windows
// without ".exe"), held as a pointer into argv[0] and a length.
const char* program_name = "edgeboost";
int program_name_length = 9;

// What --help prints, after the usage line that a usage error prints too.
const char HELP[] =
    "usage: %.*s [-N] [pgmfile]  ( 1 <= N <= 9, default = 9 )\n"
    "Edge-enhances a PGM image: every interior pixel is pushed away from the mean\n"
    "of its 3x3 neighbourhood; the first and last rows and columns pass through.\n"
    "  -N        the level, 1 (mild) to 9 (strong, the default); first argument only\n"
    "  pgmfile   the input, raw (P5) or plain (P2) PGM; without it, or as -,\n"
    "            standard input\n"
    "The image goes to standard output as raw PGM, with the same width, height\n"
    "and maxval.\n";

// The name of the stream pm_openr returned last, for messages about it.
FILE* opened_stream = nullptr;
const char* opened_name = nullptr;

// Stream buffers large enough that a row costs a copy, not a system call:
// rows of typical widths are a few kilobytes to a few hundred.
constexpr std::size_t STREAM_BUFFER_SIZE = 256 * 1024;
char stdin_buffer[STREAM_BUFFER_SIZE];
char stdout_buffer[STREAM_BUFFER_SIZE];
char opened_buffer[STREAM_BUFFER_SIZE];

// The image being read: its height and how many rows were read so far, so
// that a failing row can be named.
int image_rows = 0;
int rows_read = 0;

// Raw rows pass between the stream and the samples in pieces of at most
// this size: straight from or into the stream's buffer when it holds the
// whole piece, else through this buffer with one read or write. Memory is
// only touched as data arrives, whatever width a header declares.
constexpr std::size_t RAW_PIECE_SIZE = 64 * 1024;
unsigned char raw_piece[RAW_PIECE_SIZE];

// Every row handed out, in a list that is never freed, so that the rows
// stay reachable through exit, when leak checkers look for memory nothing
// holds.
void** rows_handed_out = nullptr;
std::size_t rows_held = 0, rows_room = 0;

// Writes printf-style text on standard error.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void error_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
}

[[noreturn]] void end_failed_run() {
#ifdef GRAYMAP_FAILURES_THROW
    throw pm_failure{};
#else
    std::exit(1);
#endif
}

const char* stream_name(FILE* stream) {
    if (stream == stdin) return "standard input";
    if (stream == stdout) return "standard output";
    if (stream == opened_stream) return opened_name;
    return "stream";
}

// Only these six count as white space in a PGM header and a plain raster.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail_read(FILE* in, const char* where) {
    if (ferror(in)) pm_error("%s: read error %s: %s", stream_name(in), where, std::strerror(errno));
    pm_error("%s: input ends %s", stream_name(in), where);
}

[[noreturn]] void fail_header_end(FILE* in) { fail_read(in, "inside the PGM header"); }

[[noreturn]] void fail_row_end(FILE* in) {
    char where[64];
    std::snprintf(where, sizeof where, "in row %d of %d", rows_read + 1, image_rows);
    fail_read(in, where);
}

// Skips white space and comments; returns the first other character.
int skip_space_and_comments(FILE* in) {
    for (;;) {
        int c = getc(in);
        if (c == '#') {
            do c = getc(in);
            while (c != '\n' && c != '\r' && c != EOF);
        }
        if (c == EOF) fail_header_end(in);
        if (!is_space(c)) return c;
    }
}

// Reads one header number, from 1 to limit, after any white space and
// comments. Returns the character that ended it, which is not consumed if it
// starts a comment.
int read_header_number(FILE* in, const char* what, std::uint64_t limit, std::uint64_t* value) {
    int c = skip_space_and_comments(in);
    if (!is_digit(c)) pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(in), what);
    // Accumulation stops just past the limit, so any length of digits is safe.
    std::uint64_t n = 0;
    for (; is_digit(c); c = getc(in))
        if (n <= limit) n = n * 10 + (c - '0');
    if (c == EOF) fail_header_end(in);
    if (!is_space(c) && c != '#')
        pm_error("%s: malformed PGM header: the %s is not a decimal number", stream_name(in), what);
    if (n > limit) pm_error("%s: PGM header: %s out of range (above %llu)", stream_name(in), what,
                            static_cast<unsigned long long>(limit));
    if (n == 0) pm_error("%s: PGM header: %s 0 out of range (1 to %llu)", stream_name(in), what,
                         static_cast<unsigned long long>(limit));
    *value = n;
    if (c == '#') ungetc(c, in);
    return c;
}

// The character that ended the last plain sample, not yet looked at, or
// NO_CHAR. Holding it here rather than pushing it back saves a call a
// sample; after the last sample of the image it goes back to the stream.
constexpr int NO_CHAR = -2;
int plain_pending = NO_CHAR;

// Reads one row of plain samples, each after any white space and comments,
// which run from '#' to the next CR or LF as in the header; a '#' right
// after a sample's digits ends the sample.
void read_plain_row(FILE* in, gray* row, int cols, gray maxval) {
    PlainCursor cursor(in);
    int c = plain_pending != NO_CHAR ? plain_pending : cursor.next();
    for (int x = 0; x < cols; ++x) {
        for (;; c = cursor.next()) {
            if (c == '#') {
                do c = cursor.next();
                while (c != '\n' && c != '\r' && c != EOF);
            }
            if (!is_space(c)) break;
        }
        if (!is_digit(c)) {
            cursor.sync();
            if (c == EOF) fail_row_end(in);
            pm_error("%s: row %d: a plain sample is not a decimal number", stream_name(in), rows_read + 1);
        }
        // Accumulation stops just past maxval, so any length of digits is safe.
        gray value = 0;
        for (; is_digit(c); c = cursor.next())
            if (value <= maxval) value = value * 10 + (c - '0');
        if (value > maxval) {
            cursor.sync();
            pm_error("%s: row %d: a sample is above maxval %u", stream_name(in), rows_read + 1, maxval);
        }
        row[x] = value;
        // After white space no number runs on, so the fast path may take
        // the next samples from the buffer, as many as it can.
        if (is_space(c) && x + 1 < cols) {
            std::size_t length, consumed;
            const char* text = cursor.rest(&length);
            const std::size_t taken = samples_from_text(text, length, row + x + 1, cols - x - 1, maxval, &consumed);
            if (consumed != 0) {
                x += static_cast<int>(taken);
                cursor.skip(consumed);
                c = cursor.next();
            }
        }
    }
    cursor.sync();
    plain_pending = c;
}

// A plain image usually ends in a line end after its last sample, LF or
// CR LF; it belongs to the image, so that the next reader of the stream
// starts at the next image's magic number. Nothing more is read: any other
// character after the last sample goes back to the stream.
void take_line_end(FILE* in) {
    int c = plain_pending;
    plain_pending = NO_CHAR;
    if (c == '\r') c = getc(in);
    if (c != '\n' && c != EOF) ungetc(c, in);
}

// stdio reads ahead by whole buffers. A seekable input is set back to just
// past what the layer took, so that the next reader of the same open file
// (the next run in "(edgeboost a; edgeboost b) < images") gets the rest. A
// pipe cannot be set back; there the read-ahead is lost.
void give_back_read_ahead(FILE* in) {
#ifdef _WIN32
    const long long position = _ftelli64(in);
    if (position >= 0) _lseeki64(_fileno(in), position, SEEK_SET);
#else
    const off_t position = ftello(in);
    if (position >= 0) lseek(fileno(in), position, SEEK_SET);
#endif
}

// A Linux pipe holds 64 KB unless told otherwise, a quarter of a stream
// buffer, so every buffer read or written would wake the process at the
// other end four times. A pipe as large as the buffer moves it at once, and
// in a pipeline that is most of the cost beyond the copying. Where the
// descriptor is no pipe, or the system refuses the size, nothing changes.
void enlarge_pipe(int descriptor) {
#ifdef F_SETPIPE_SZ
    const int saved = errno;
    fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(STREAM_BUFFER_SIZE));
    errno = saved;
#else
    (void)descriptor;
#endif
}

[[noreturn]] void fail_sample_above_maxval(FILE* in, int col, gray value, gray maxval) {
    pm_error("%s: row %d, column %d: sample %u is above maxval %u", stream_name(in), rows_read + 1, col + 1,
             value, maxval);
}

void read_raw_row(FILE* in, gray* row, int cols, gray maxval) {
    const int bytes_per_sample = maxval < 256 ? 1 : 2;
    const int piece = static_cast<int>(RAW_PIECE_SIZE) / bytes_per_sample;
    for (int from = 0, n; from < cols; from += n) {
        n = cols - from < piece ? cols - from : piece;
        const std::size_t length = static_cast<std::size_t>(n) * bytes_per_sample;
        const unsigned char* bytes = take_buffered_input(in, length);
        if (bytes == nullptr) {
            if (std::fread(raw_piece, 1, length, in) != length) fail_row_end(in);
            bytes = raw_piece;
        }
        const std::size_t above = samples_from_bytes(bytes, row + from, n, bytes_per_sample, maxval);
        if (above != static_cast<std::size_t>(n))
            fail_sample_above_maxval(in, from + static_cast<int>(above), row[from + above], maxval);
    }
}

}  // namespace

void pgm_init(int* argc, char* argv[]) {
    // Before any input or output, as setvbuf requires.
    std::setvbuf(stdin, stdin_buffer, _IOFBF, sizeof stdin_buffer);
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    enlarge_pipe(STDIN_FILENO);
    enlarge_pipe(STDOUT_FILENO);
    use_utf8_arguments(*argc, argv);
    if (*argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char* name = argv[0];
        for (const char* p = argv[0]; *p != '\0'; ++p)
            if (*p == '/' || *p == '\\') name = p + 1;
        std::size_t length = std::strlen(name);
#ifdef _WIN32
        // "edgeboost.exe" is named as "edgeboost", as everywhere else.
        if (length > 4 && _stricmp(name + length - 4, ".exe") == 0) length -= 4;
#endif
        // Arguments are far shorter than INT_MAX on every system.
        if (length > 0) {
            program_name = name;
            program_name_length = static_cast<int>(length);
        }
    }
    // The two requests that a run answers at once, and only in first place.
    const char* first = *argc > 1 ? argv[1] : "";
    if (std::strcmp(first, "--version") == 0)
        std::printf("edgeboost %s\n", GRAYMAP_VERSION);
    else if (std::strcmp(first, "--help") == 0)
        std::printf(HELP, program_name_length, program_name);
    else
        return;
    pm_close(stdout);
    std::exit(0);
}

void pm_usage(const char* synopsis) {
    error_text("usage: %.*s %s\n", program_name_length, program_name, synopsis);
    end_failed_run();
}

void pm_error(const char* format, ...) {
    error_text("%.*s: ", program_name_length, program_name);
    va_list args;
    va_start(args, format);
    write_error_text(format, args);
    va_end(args);
    error_text("\n");
    end_failed_run();
}

FILE* pm_openr(const char* name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    FILE* stream = open_for_reading(name);
    if (stream == nullptr) pm_error("%s: %s", name, std::strerror(errno));
    if (opened_stream == nullptr) std::setvbuf(stream, opened_buffer, _IOFBF, sizeof opened_buffer);
    // Opening a directory for reading succeeds on some systems; reading it
    // would then fail with a less helpful message.
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) pm_error("%s: %s", name, std::strerror(EISDIR));
    opened_stream = stream;
    opened_name = name;
    return stream;
}

void pm_close(FILE* stream) {
    const char* name = stream_name(stream);
    if (stream == stdin || stream == opened_stream) give_back_read_ahead(stream);
    if (stream == opened_stream) opened_stream = nullptr;
    // fclose flushes an output stream first; an earlier failed write leaves
    // the error flag set even when the last flush succeeds.
    const bool failed_before = ferror(stream) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stream) != 0;
    if (failed_before || close_failed) {
        if (errno != 0) pm_error("error closing %s: %s", name, std::strerror(errno));
        pm_error("error closing %s", name);
    }
}

void* pm_allocrow(int cols, int size) {
    if (cols <= 0 || size <= 0) pm_error("cannot allocate a row of %d items of %d bytes", cols, size);
    if (static_cast<std::size_t>(cols) > SIZE_MAX / static_cast<std::size_t>(size))
        pm_error("a row of %d samples is too large for memory", cols);
    void* row = std::malloc(static_cast<std::size_t>(cols) * size);
    if (row == nullptr) pm_error("out of memory for a row of %d samples", cols);
    if (rows_held == rows_room) {
        const std::size_t room = rows_room == 0 ? 8 : 2 * rows_room;
        void* grown = std::realloc(rows_handed_out, room * sizeof *rows_handed_out);
        if (grown == nullptr) pm_error("out of memory for a row of %d samples", cols);
        rows_handed_out = static_cast<void**>(grown);
        rows_room = room;
    }
    rows_handed_out[rows_held++] = row;
    return row;
}

void pm_freerows() {
    for (std::size_t i = 0; i < rows_held; ++i) std::free(rows_handed_out[i]);
    rows_held = 0;
}

void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format) {
    const int first = getc(in);
    if (first == EOF) fail_header_end(in);
    const int second = getc(in);
    if (second == EOF && first == 'P') fail_header_end(in);
    if (first != 'P' || (second != '2' && second != '5'))
        pm_error("%s: not a PGM image (the magic number is not P2 or P5)", stream_name(in));
    *format = (first << 8) | second;

    // The magic number must be followed by white space or a comment.
    const int after_magic = getc(in);
    if (after_magic == EOF) fail_header_end(in);
    if (!is_space(after_magic) && after_magic != '#')
        pm_error("%s: malformed PGM header: no white space after the magic number", stream_name(in));
    ungetc(after_magic, in);

    std::uint64_t width, height, max;
    read_header_number(in, "width", GRAYMAP_MAX_DIMENSION, &width);
    read_header_number(in, "height", GRAYMAP_MAX_DIMENSION, &height);
    int end = read_header_number(in, "maxval", GRAYMAP_MAX_MAXVAL, &max);
    // The raw raster starts right after the one white-space character that
    // ends the maxval, or after the line end of a comment standing there.
    if (*format == RAW_PGM && end == '#') {
        int c;
        do c = getc(in);
        while (c != '\n' && c != '\r' && c != EOF);
        if (c == EOF) fail_header_end(in);
    }
    *cols = static_cast<int>(width);
    *rows = static_cast<int>(height);
    *maxval = static_cast<gray>(max);
    image_rows = *rows;
    rows_read = 0;
    plain_pending = NO_CHAR;
}

void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format) {
    if (format == RAW_PGM) {
        read_raw_row(in, row, cols, maxval);
    } else if (format == PLAIN_PGM) {
        read_plain_row(in, row, cols, maxval);
        if (rows_read + 1 == image_rows) take_line_end(in);
    } else {
        pm_error("unknown PGM format code %d", format);
    }
    ++rows_read;
}

void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain) {
    if (forceplain != 0) pm_error("plain PGM output is not supported");
    if (std::fprintf(out, "P5\n%d %d\n%u\n", cols, rows, maxval) < 0)
        pm_error("error writing %s: %s", stream_name(out), std::strerror(errno));
}

void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain) {
    if (forceplain != 0) pm_error("plain PGM output is not supported");
    const int bytes_per_sample = maxval < 256 ? 1 : 2;
    const int piece = static_cast<int>(RAW_PIECE_SIZE) / bytes_per_sample;
    for (int from = 0, n; from < cols; from += n) {
        n = cols - from < piece ? cols - from : piece;
        const std::size_t length = static_cast<std::size_t>(n) * bytes_per_sample;
        if (unsigned char* room = take_buffered_output(out, length)) {
            samples_to_bytes(row + from, room, n, bytes_per_sample);
            continue;
        }
        samples_to_bytes(row + from, raw_piece, n, bytes_per_sample);
        if (std::fwrite(raw_piece, 1, length, out) != length)
            pm_error("error writing %s: %s", stream_name(out), std::strerror(errno));
    }
}
