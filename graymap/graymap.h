// graymap: reading and writing PGM images, opening and closing streams, and
// the usage and failure reports of a command-line tool.
//
// Every call either does its work or ends the run: it prints
// "program: what went wrong" on standard error and exits with status 1, so a
// caller never checks a result. Rows already handed to an output stream stay
// written; nothing more is written after a failure.
//
// Any number of streams may be read and written at once, in any order of
// calls, and one stream may hold several images, one after another: the
// layer keeps a record for each stream it meets, with the image being read
// or written there and the bytes it holds, until pm_close. The record costs
// a buffer of 256 KB for a stream read and one of 512 KB for a stream
// written. Close with pm_close every stream the layer has read or written:
// a stream closed with fclose behind its back leaves the record behind, and
// a new stream that the C library then puts at the same address must not
// be handed to the layer before pgm_readpgminit or pgm_writepgminit starts
// it afresh.
//
// The layer's own streams are standard input and output from pgm_init on
// and every file pm_openr opens. For speed, it reads them ahead in large
// pieces, straight from the descriptor, and holds standard output's bytes
// until 256 KB or more are ready: stdio buffers none of them. So a caller
// must not read them itself; a regular file is set back just past an image
// once its last row is read (and at pm_close), so that whatever reads it
// next, this process or the next run of a tool on the same open file,
// starts there, while a pipe keeps what was read ahead for the next image.
// Held output goes out when the buffer fills, before the layer waits for
// input on any stream, at pm_close, after a failure's message, and at the
// end of the process however it ends normally (main returning, exit); a
// write failing then still ends the run with its message and status 1. A
// caller that writes to standard output itself between the layer's calls
// calls pm_flush(stdout) first, so that its bytes follow the image's.
//
// Any other stream is the caller's, and the layer takes from it exactly the
// bytes it reads: nothing past the header from pgm_readpgminit, nothing past
// the image from its last pgm_readpgmrow, so that getc, ungetc, fread and
// ftell around the layer's calls see just what the layer left. Each write
// call hands its bytes to the stream before it returns.
//
// Accepted input: PGM, raw ("P5") or plain ("P2"), white space and comments
// anywhere in the header, width and height from 1 to GRAYMAP_MAX_DIMENSION,
// maxval from 1 to GRAYMAP_MAX_MAXVAL. Output is always raw PGM, and the
// writer accepts the same: a header within those limits, and rows of its
// width and maxval whose every sample is at most maxval.
#ifndef GRAYMAP_H
#define GRAYMAP_H

#include <cstdint>
#include <cstdio>

// One sample, 0 to the image's maxval.
typedef std::uint32_t gray;

// Width and height are held as signed 32-bit integers by callers.
constexpr int GRAYMAP_MAX_DIMENSION = 2147483647;
// The format's own limit; it also keeps the sum of nine samples (9 * 65535)
// far inside a signed 32-bit integer.
constexpr gray GRAYMAP_MAX_MAXVAL = 65535;

// What a program says of itself, which pgm_init answers --version and
// --help with: "NAME VERSION", and "usage: PROGRAM SYNOPSIS" followed by
// the description. A program defines pm_program_about in its own code; the
// layer's definition, linked only where the program has none, holds nulls,
// and then pgm_init answers neither, and messages before pgm_init name the
// program "graymap".
struct pm_about {
    const char* name;
    const char* version;
    const char* synopsis;
    const char* description;  // whole lines, each ending in a newline
};
extern const pm_about pm_program_about;

// Makes standard input and output the layer's own streams, and takes the
// name the program was invoked by (the last component of argv[0]) for every
// later message. If argv[1] is "--version" or "--help" and the program says
// what to answer (pm_program_about), prints the answer on standard output
// and exits with status 0. Leaves the count as it is; on Windows every
// argument becomes its UTF-8 form, elsewhere each stays as it is. Call it
// first.
void pgm_init(int* argc, char* argv[]);

// Prints "usage: program SYNOPSIS" on standard error and ends the run with
// status 1.
[[noreturn]] void pm_usage(const char* synopsis);

// Prints "program: " and the printf-style message on standard error, then
// ends the run with status 1. Every failure of this layer ends here.
//
// A build that runs the layer many times in one process (the fuzzer)
// defines GRAYMAP_FAILURES_THROW: a failure, and pm_usage, then throw
// pm_failure after the message instead of ending the process.
[[noreturn]] void pm_error(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef GRAYMAP_FAILURES_THROW
struct pm_failure {};
#endif

// Opens the named file for binary reading as one of the layer's own
// streams; "-" is standard input. Messages name the stream by a copy of
// name. A name that cannot be opened, or that is a directory, fails with the
// name and the system's reason.
FILE* pm_openr(const char* name);

// Hands over what the layer holds for the stream, sets an input back past
// what was taken where it can, forgets the stream's record and closes it. A
// failed write or close (a full disk, a closed pipe reported as an error),
// or an earlier failed write to it, fails with the system's reason.
void pm_close(FILE* stream);

// Hands the output the layer holds for the stream to it, and flushes it, so
// that what the caller writes next follows. A failed write fails.
void pm_flush(FILE* stream);

// Returns room for cols items of size bytes each, never null. A size that
// overflows, or memory that cannot be had, fails. The memory is not touched
// here, so a row that a header declares but the input never fills costs
// address space, not memory. Rows last until pm_freerows or the end of the
// process.
void* pm_allocrow(int cols, int size);

// Releases every row pm_allocrow has handed out. A tool has no need of it;
// it is for a process that runs the layer many times (the fuzzer).
void pm_freerows();

// Reads the next PGM header on the stream and fills width, height, maxval
// and the format code that every pgm_readpgmrow of this image takes back. A
// wrong magic number, a malformed or out-of-range number, or an input that
// ends inside the header fails and says which. Whatever the layer still
// held of an image not read to its end is set back first, where the stream
// can be, else dropped.
void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format);

// Reads the next row of cols samples: raw samples are 1 byte below maxval
// 256, else 2 bytes most significant first; plain samples are decimal. An
// input that ends early, a read error, a sample above maxval or a non-digit
// in a plain raster fails and names the stream and the row; so does a row
// with another width, maxval or format code than the header's, and one past
// the image's last row. After the last row (and a plain image's line end,
// LF or CR LF) the stream is just past the image. From a stream that may
// wait (a pipe), an image that ends in a CR is complete at once, and the
// next pgm_readpgminit takes an LF that follows it.
void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format);

// Writes a raw PGM header: "P5", width, height and maxval, each followed by
// one white-space character. Width and height must be at least 1, maxval
// from 1 to GRAYMAP_MAX_MAXVAL; forceplain must be 0: only raw output is
// made.
void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain);

// Writes one row of cols samples as raw PGM, encoded as pgm_readpgmrow reads
// them. The row must follow its header, have the header's width and maxval,
// be within its height, and hold no sample above maxval; else it fails,
// naming the stream, the row and, for a sample, the column, and nothing of
// the row is written. A failing write fails at once, so a closed pipe or a
// full disk stops the run early. forceplain must be 0.
void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain);

#endif
