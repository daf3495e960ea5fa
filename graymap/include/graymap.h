// graymap: reading and writing PGM images, opening and closing streams, and
// the usage and failure reports of a command-line tool, for programs in C (C99
// or later) and C++.
//
// A filter reads every image of a stream and writes each row as it comes:
//
//     pgm_init(&argc, argv);
//     FILE* in = argc > 1 ? pm_openr(argv[1]) : stdin;
//     while (pgm_imagefollows(in)) {
//         int cols, rows, format;
//         gray maxval;
//         pgm_readpgminit(in, &cols, &rows, &maxval, &format);
//         gray* row = (gray*)pm_allocrow(cols, sizeof(gray));
//         pgm_writepgminit(stdout, cols, rows, maxval, 0);
//         for (int r = 0; r < rows; ++r) {
//             pgm_readpgmrow(in, row, cols, maxval, format);
//             pgm_writepgmrow(stdout, row, cols, maxval, 0);
//         }
//         pm_freerows();
//     }
//     pm_close(in);
//     pm_close(stdout);
//
// Every call either does its work or fails: by default a failure prints
// "program: what went wrong" on standard error and exits with status 1, so a
// caller never checks a result. A program that must go on after a failure
// sets a handler (pm_set_failure_handler), which the failure calls instead
// and which leaves by longjmp or a throw. Rows already handed to an output
// stream stay written; nothing more is written after a failure. A read, a
// write or an open that a signal interrupts goes on.
//
// Any number of streams may be read and written at once, and each may hold any
// number of images, one after another: every header read on a stream starts
// just after what the last call on it took, skipping any white space and
// comments before the magic number. The library keeps a record of each stream
// it meets until pm_close: close every such stream with pm_close, not fclose.
//
// The library's own streams are standard input and output from pgm_init on and
// every file pm_openr opens: a caller must not read them itself, and one that
// writes to standard output itself calls pm_flush(stdout) first. Their output
// is held, and has gone out before the library waits for input, at pm_flush
// and pm_close, and at the end of the process. Any other stream is the
// caller's: the library takes from it no byte past a header or an image, so
// that getc, ungetc, fread and ftell around the library's calls see just what
// it left, and each write call hands its bytes to it before returning. How far
// each kind of stream is read, when its bytes go out and where a failing write
// shows, is said below the declarations, under "Streams in detail".
//
// Any number of threads may call the library at once, each on streams of its
// own, with no lock of the caller's. A stream is used by one thread at a time;
// it may pass to another between calls, handed over as the program hands over
// any data (through a lock, a queue, a thread's start or join). Standard input
// and output are streams like any other in this. What belongs to a thread is
// its own: its failure handler and context, its last failure and message, and
// the rows pm_allocrow hands it. A new thread starts with no handler (a failure
// prints its message and ends the process), no failure and no rows; a thread's
// rows are released as it ends. What all threads share the library keeps safe
// itself: the records of the streams, behind a lock held only to find, add or
// remove a record (never while a row is read or written), and its choice of
// fast forms for the processor, made once by whichever thread comes first.
// pm_set_about and pgm_init set what every thread reads: call them before
// other threads start.
//
// Before a thread waits for input, it hands over the held output of each of
// the library's own streams whose last call it made, and of no other: a
// stream's held output moves with the stream to its next thread, so that two
// threads never write it at once. Where the waiting thread is handing over a
// stream's output just as that stream's next thread makes its first call on
// it, the call waits for the write to end. As the process ends (exit, or a
// failure that no handler takes), every stream's held output goes out: join
// the threads that are writing before that.
//
// Every call is in the library since 1.0 but where its comment names the
// version that added it.
//
// Accepted input: PGM, raw ("P5") or plain ("P2"), white space and comments
// anywhere in the header and between plain samples (a comment runs from '#' to
// the next CR or LF and counts as white space), width and height from 1 to
// GRAYMAP_MAX_DIMENSION, maxval from 1 to GRAYMAP_MAX_MAXVAL. Output is always
// raw PGM.
#ifndef GRAYMAP_H
#define GRAYMAP_H

#include <stdint.h>
#include <stdio.h>

// How the declarations below are marked, in forms that C and C++ compilers
// both take.
#if defined(__GNUC__)
#define GRAYMAP_NORETURN __attribute__((noreturn))
#define GRAYMAP_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#elif defined(__cplusplus)
#define GRAYMAP_NORETURN [[noreturn]]
#define GRAYMAP_PRINTF_LIKE
#elif defined(_MSC_VER)
#define GRAYMAP_NORETURN __declspec(noreturn)
#define GRAYMAP_PRINTF_LIKE
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define GRAYMAP_NORETURN _Noreturn
#define GRAYMAP_PRINTF_LIKE
#else
#define GRAYMAP_NORETURN
#define GRAYMAP_PRINTF_LIKE
#endif

// The library exports these names, and no others.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif
#ifdef __cplusplus
extern "C" {
#endif

// The library's version, the release's: the call pm_version gives the one
// the program runs with. Minor and patch stay below 100, so that the
// number orders the versions.
#define GRAYMAP_VERSION_MAJOR 1
#define GRAYMAP_VERSION_MINOR 2
#define GRAYMAP_VERSION_PATCH 0
#define GRAYMAP_VERSION_NUMBER (GRAYMAP_VERSION_MAJOR * 10000 + GRAYMAP_VERSION_MINOR * 100 + GRAYMAP_VERSION_PATCH)

// One sample, 0 to the image's maxval.
typedef uint32_t gray;

// Width and height are held as signed 32-bit integers by callers.
#define GRAYMAP_MAX_DIMENSION 2147483647
// The format's own limit; it also keeps the sum of nine samples (9 * 65535)
// far inside a signed 32-bit integer.
#define GRAYMAP_MAX_MAXVAL 65535u

// What a program says of itself, which pgm_init answers --version and
// --help with: "NAME VERSION", and "usage: PROGRAM SYNOPSIS" followed by
// the description.
typedef struct pm_about {
    const char* name;
    const char* version;
    const char* synopsis;
    const char* description;  // whole lines, each ending in a newline
} pm_about;

// Tells the library what the program says of itself, for pgm_init to answer
// --version and --help with and for messages before pgm_init to name the
// program by. Call it before pgm_init, as the first call of main or before
// main runs (edgeboost does it from a static initialiser); the record and its
// strings must last until the process ends. Without it, pgm_init answers
// neither request, and messages before pgm_init name the program "graymap".
void pm_set_about(const pm_about* about);

// Makes standard input and output the library's own streams, in binary mode on
// Windows, and keeps a copy of the name the program was invoked by for every
// later message: what follows the last '/' of argv[0], and on Windows the last
// '/' or '\\', without ".exe"; elsewhere a backslash is a character of a name
// like any other. If argv[1] is "--version" or "--help" and the program has
// said what to answer (pm_set_about), prints the answer on standard output and
// exits with status 0. Leaves the count as it is; on Windows every argument
// becomes its UTF-8 form, elsewhere each stays as it is. Call it first.
void pgm_init(int* argc, char* argv[]);

// The library's version, GRAYMAP_VERSION_NUMBER of the library the program
// runs with, which may be newer than the header it was built with. Since 1.1.
int pm_version(void);

// What a failure calls in place of its default, with the message the
// default would print ("program: what went wrong", without a newline) and
// the context given with the handler. It is expected not to return: a C
// program leaves it by longjmp to its own setjmp, a C++ one by a throw,
// which passes through the library's frames. If it returns, the library
// prints the message and ends the run with status 1, as without it.
typedef void pm_failure_handler(const char* message, void* context);

// Sets the calling thread's handler of every later failure of that thread:
// the library's own, and pm_error and pm_usage when the program calls them;
// NULL restores the default. A failure calls the handler of the thread that
// made the failing call, never another thread's. A failure while the
// process is ending (held output written at exit) never reaches it. When
// the handler is called, and after it has left:
// - the library's state is whole, as between calls: its frames hold nothing
//   to release on the way out (no destructor, no lock), so a longjmp skips
//   nothing, and the handler may call the library itself;
// - the stream the failure concerns has stopped: it takes pm_close alone,
//   which gives back its input, releases its record and closes it, and
//   reports no more a read or write error already reported; any other call
//   on it fails, saying an earlier call failed. Rows handed to an output
//   before stay written;
// - every other stream is as it was: what it holds read ahead or to be
//   written stays, and reading and writing it go on as without the failure.
//   A stream being read when another stream's held output fails to go out,
//   before a wait for input, is as it was before the call;
// - a failing pm_openr or pm_openw leaves nothing open, and a failing
//   pm_close has closed the stream and released its record;
// - rows from pm_allocrow stay valid until pm_freerow or pm_freerows, and
//   the library holds no more memory however many failures it survives.
// The message lasts until the thread's next failure. Since 1.1.
void pm_set_failure_handler(pm_failure_handler* handler, void* context);

// The calling thread's handler, NULL for the default, and through context,
// where it is not NULL, the context set with it: so that a scope (a helper
// library's call, say) sets its own and puts back the one before. Since 1.2.
pm_failure_handler* pm_get_failure_handler(void** context);

// What kind of thing went wrong in a failure.
typedef enum pm_failure_kind {
    PM_FAILURE_NONE = 0,     // no failure yet on this thread
    PM_FAILURE_INVALID = 1,  // the input or the call was wrong: a malformed
                             // image, a row that does not fit its image
    PM_FAILURE_SYSTEM = 2,   // the system failed: an open, a read, a write
                             // or a close, or memory; error says why
    PM_FAILURE_PROGRAM = 3   // the program's own: pm_error or pm_usage
} pm_failure_kind;

// A failure as pm_last_failure tells it: its message, the stream it
// stopped, its kind and the system's reason.
typedef struct pm_failure_report {
    const char* message;  // as the handler got it; "" before any failure
    FILE* stream;         // the stream that stopped; NULL for none, as
                          // for a failing open or pm_allocrow. After a
                          // failing pm_close, the stream it closed: an
                          // address to compare, not to use
    pm_failure_kind kind;
    int error;  // the system's errno, for PM_FAILURE_SYSTEM where it
                // gave one (ENOMEM for memory); else 0
} pm_failure_report;

// The calling thread's last failure, which lasts until its next one: in a
// handler, the one being reported. The stream named is standard output
// where its held output failed to go out during a read of another stream.
// Never NULL. Since 1.2.
const pm_failure_report* pm_last_failure(void);

// Prints "usage: program SYNOPSIS" on standard error and ends the run with
// status 1, or hands that message to the failure handler.
GRAYMAP_NORETURN void pm_usage(const char* synopsis);

// Prints "program: " and the printf-style message on standard error, then ends
// the run with status 1, or hands that message to the failure handler. Every
// failure of this library ends here.
GRAYMAP_NORETURN void pm_error(const char* format, ...) GRAYMAP_PRINTF_LIKE;

// Opens the named file for binary reading as one of the library's own streams;
// "-" is standard input. Messages name the stream by a copy of name. A name
// that cannot be opened, or that is a directory, fails with the name and the
// system's reason.
FILE* pm_openr(const char* name);

// Opens the named file for binary writing as one of the library's own
// streams, made empty or created; "-" is standard output. Messages name the
// stream by a copy of name, so that a failing write says which file. A name
// that cannot be opened for writing (a directory, a folder that is missing,
// no permission) fails with the name and the system's reason. Close it with
// pm_close, which reports a write that fails there. Since 1.2.
FILE* pm_openw(const char* name);

// Hands over what the library holds for the stream, gives an input back what
// was read past the last call's take where the stream can take it, forgets the
// stream's record and closes it. An output closed in the middle of an image is
// closed as it stands, short of rows. A failed write or close (a full disk, a
// closed pipe reported as an error) fails with the system's reason, the stream
// closed and its record gone all the same. Where a write of the caller's own to
// the stream failed before, whose reason stdio does not keep, it fails saying
// that an earlier write to it failed. A stream that a failed read or write of
// the library's stopped has that failure reported already: not again here.
void pm_close(FILE* stream);

// Hands the output the library holds for the stream to it, and flushes it, so
// that what the caller writes next follows. A failed write fails with the
// system's reason.
void pm_flush(FILE* stream);

// Returns room for cols items of size bytes each, never null, to the calling
// thread. cols and size must be at least 1; else, or where the size overflows
// or memory cannot be had, it fails. The memory is not touched here, so a row
// that a header declares but the input never fills costs address space, not
// memory. Rows last until pm_freerow, pm_freerows or the end of their thread
// (the main thread's, of the process); another thread may use a row meanwhile.
void* pm_allocrow(int cols, int size);

// Releases one row that pm_allocrow handed to the calling thread; NULL does
// nothing. A row handed to another thread, or already released, fails. A
// program that keeps one image open while others come and go (a long upload
// beside short requests) frees each image's rows with it. Since 1.2.
void pm_freerow(void* row);

// Releases every row pm_allocrow has handed to the calling thread, and no
// other thread's. A tool that reads one image has no need of it; a program
// that reads many, or goes on after failures, frees each image's rows with
// it or with pm_freerow.
void pm_freerows(void);

// Reads the next PGM header on the stream and fills width, height, maxval and
// the format code that every pgm_readpgmrow of this image takes back. What the
// library still held of an image not read to its end is read first, or set
// back to where the stream can be. An input with nothing but white space and
// comments left, another format (PBM, PPM, PAM, PFM, PNG, JPEG, JPEG XL, GIF,
// TIFF, BigTIFF, BMP or WebP, each named with a command that makes a PGM image
// of it), a read error, a malformed or out-of-range number, or an input that
// ends inside the header fails and says which; where images came before on
// the stream, that no image follows the last one.
void pgm_readpgminit(FILE* in, int* cols, int* rows, gray* maxval, int* format);

// Says whether another image follows on the stream: 1 when anything but
// white space and comments comes next, which pgm_readpgminit then reads as a
// header (and names, if it is none), and 0 when nothing else is left, so that
// while (pgm_imagefollows(in)) reads every image of a stream. It takes the
// white space and comments and no byte after them: on a file the stream is
// left at the next image's first byte. From a stream that may wait, it waits
// for that byte, as a read would; a read error fails as a read does. Since
// 1.1.
int pgm_imagefollows(FILE* in);

// Reads the next row of cols samples: raw samples are 1 byte below maxval 256,
// else 2 bytes most significant first; plain samples are decimal. An input
// that ends early, a read error, a sample above maxval or anything but a
// decimal number, white space or a comment in a plain raster fails and names
// the stream and the row (counted from 1); so does a row with another width,
// maxval or format code than the header's, one read before any header, and one
// past the image's last row ("row 3 of an image of 2").
//
// After the last row the stream is just past the image. A plain image's line
// end belongs to it: an LF or CR LF after its last sample is taken; after a
// lone CR the next byte is looked at and left where it is not an LF, except on
// a stream that may wait, where the image is complete at the CR and the next
// header read skips an LF that follows. Its last sample ends at the first byte
// that is not a digit, which is read to see that: a pipe cannot take that byte
// back, so there it goes to the next header read in this process, and no other
// reader sees it.
//
// A row read that fails leaves the samples before the one it failed at as
// they were read; the rest of the row holds what it held, or samples read
// after them: use none of them.
void pgm_readpgmrow(FILE* in, gray* row, int cols, gray maxval, int format);

// Writes a raw PGM header: "P5", width, height and maxval, each followed by
// one white-space character. Width and height must be at least 1, maxval from
// 1 to GRAYMAP_MAX_MAXVAL; forceplain must be 0: only raw output is made. A
// header after an image that has fewer rows than its header declared fails,
// saying how many it has, and writes nothing: every reader of the stream would
// take it for rows of that image.
void pgm_writepgminit(FILE* out, int cols, int rows, gray maxval, int forceplain);

// Writes one row of cols samples as raw PGM, encoded as pgm_readpgmrow reads
// them. The row must follow its header, have the header's width and maxval, be
// within its height, and hold no sample above maxval; else it fails, naming
// the stream, the row (counted from 1) and, for a sample, the column, and
// nothing of the row is written. A failing write fails this call or a later
// one, as "Streams in detail" says for each kind of stream. forceplain must
// be 0.
void pgm_writepgmrow(FILE* out, const gray* row, int cols, gray maxval, int forceplain);

#ifdef __cplusplus
}
#endif
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

// Streams in detail
//
// The library keeps a buffer of 256 KB for each stream read and one of 512 KB
// for each stream written, from the first call on it until pm_close.
//
// Its own streams are read from their descriptors, which stdio buffers none
// of. A regular file is read ahead, and set back just past an image once its
// last row is read, or just past the last byte read when a run fails or a
// stream that failed is closed. A pipe, FIFO, terminal or socket is read no
// further than the image, so that the next reader of it, in this process or
// another, gets the next image. Their output goes out in writes of 256 KB as
// it fills (of 512 KB while a stream that may wait, once read, is open, so
// that what each read of it makes goes out in one write), before the library
// waits for input on any stream, at pm_flush and pm_close, after a failure's
// message where no handler takes it, and at the end of the process however it
// ends normally (main returning, exit), where a failing write still ends the
// run, with its message and status 1. So a failing write to one of them (a
// closed pipe, a full disk) fails the call that finds the buffer full, or the
// one that hands it over.
//
// From a caller's stream that may wait the library takes no more than the
// rest of the current row is sure to hold, so that a row comes back as soon
// as it has arrived. A caller's stream on a regular file, or with no
// descriptor (a memory or cookie stream), takes the library's bytes with
// fwrite into its own buffer, so a failing write (a full disk, say) shows
// where stdio writes that buffer out: at a later write call, at pm_flush or
// at pm_close. One on anything else (a pipe, a socket, a terminal, a device)
// is flushed, so that the caller's own bytes go first, and then written
// through its descriptor, as stdio drops what its buffer holds when a signal
// interrupts a write: its buffer never holds the library's bytes, and a
// failing write (a closed pipe, a full device) fails at the call that makes
// it. Messages call a caller's stream "standard input", "standard output" or
// "stream", so two of the last kind cannot be told apart.

#endif
