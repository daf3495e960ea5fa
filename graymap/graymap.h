// graymap: reading and writing PGM images, opening and closing streams, and
// the usage and failure reports of a command-line tool.
//
// Every call either does its work or ends the run: it prints
// "program: what went wrong" on standard error and exits with status 1, so a
// caller never checks a result. Rows already handed to an output stream stay
// written; nothing more is written after a failure.
//
// The layer buffers its streams itself, the same way on every system (see
// streams.h): a stream it reads is read ahead, and is set back past the
// image once its last row is read (or it is closed), where it can be; output
// to standard output is held in large pieces and handed to the system
// whenever the layer is about to wait for input. Streams are the C
// library's own; close those the layer reads or writes with pm_close.
//
// Accepted input: PGM, raw ("P5") or plain ("P2"), white space and comments
// anywhere in the header, width and height from 1 to GRAYMAP_MAX_DIMENSION,
// maxval from 1 to GRAYMAP_MAX_MAXVAL. Output is always raw PGM.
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

// Hands standard input and output to the layer's buffering, and takes the
// name the program was invoked by (the last component of argv[0]) for every
// later message. If argv[1] is "--version", prints
// "edgeboost VERSION", and if it is "--help", the usage line and what the
// level and the input are, on standard output, and exits with status 0.
// Leaves the count as it is; on Windows every argument becomes its UTF-8
// form, elsewhere each stays as it is. Call it first.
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

// Opens the named file for binary reading, buffered by the layer; "-" is
// standard input. A name that cannot be opened, or that is a directory,
// fails with the name and the system's reason.
FILE* pm_openr(const char* name);

// Hands over what the layer holds for the stream, sets an input back past
// what was taken where it can, and closes it. A failed write or close (a
// full disk, a closed pipe reported as an error) fails with the system's
// reason.
void pm_close(FILE* stream);

// Returns room for cols items of size bytes each, never null. A size that
// overflows, or memory that cannot be had, fails. The memory is not touched
// here, so a row that a header declares but the input never fills costs
// address space, not memory. Rows last until pm_freerows or the end of the
// process.
void* pm_allocrow(int cols, int size);

// Releases every row pm_allocrow has handed out. A tool has no need of it;
// it is for a process that runs the layer many times (the fuzzer).
void pm_freerows();

// Reads a PGM header and fills width, height, maxval and the format code
// that every pgm_readpgmrow of this image takes back. A wrong magic number, a
// malformed or out-of-range number, or an input that ends inside the header
// fails and says which. Takes nothing past the header.
void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format);

// Reads the next row of cols samples: raw samples are 1 byte below maxval
// 256, else 2 bytes most significant first; plain samples are decimal. An
// input that ends early, a read error, a sample above maxval or a non-digit
// in a plain raster fails and names the row. Takes nothing past the image:
// after its last row (and a plain image's line end) the stream is let go,
// a regular file set back to just past the image.
void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format);

// Writes a raw PGM header: "P5", width, height and maxval, each followed by
// one white-space character. forceplain must be 0: only raw output is made.
void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain);

// Writes one row of cols samples as raw PGM, encoded as pgm_readpgmrow reads
// them. A failing write fails at once, so a closed pipe or a full disk stops
// the run early. forceplain must be 0.
void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain);

#endif
