// edgeboost: the edge enhancement of grayscale images, as the edgeboost tool
// makes it, for programs in C (C99 or later) and C++: an image in memory, 8 or
// 16 bits a sample, or every image of a PGM stream to another stream.
//
//     char reason[EDGEBOOST_REASON_SIZE];
//     if (edgeboost_enhance(in, width, out, width, width, height, 1, 255, 5, reason, sizeof reason) != 0)
//         fprintf(stderr, "%s\n", reason);
//
// Every interior sample is pushed away from the mean of its 3x3 neighbourhood
// by an amount the level sets, from 1 (mild) to 9 (strong); the first and last
// rows and columns pass through unchanged. Each sample is exactly the tool's,
// from the same code. No call keeps state from one call to the next, ends the
// process or jumps: each returns EDGEBOOST_OK or a failure, with its reason.
// Any number of threads may call the library at once, each on its own images
// and streams.
#ifndef EDGEBOOST_H
#define EDGEBOOST_H

#include <stddef.h>
#include <stdio.h>

// The library exports these names, and no others.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif
#ifdef __cplusplus
extern "C" {
#endif

// The library's version, the release's, as graymap's: minor and patch stay
// below 100, so that the number orders the versions.
#define EDGEBOOST_VERSION_MAJOR 1
#define EDGEBOOST_VERSION_MINOR 2
#define EDGEBOOST_VERSION_PATCH 0
#define EDGEBOOST_VERSION_NUMBER \
    (EDGEBOOST_VERSION_MAJOR * 10000 + EDGEBOOST_VERSION_MINOR * 100 + EDGEBOOST_VERSION_PATCH)

// EDGEBOOST_VERSION_NUMBER of the library the program runs with, which may
// be newer than the header it was built with.
int edgeboost_version(void);

// What a call returns: it did its work; an argument or the input was wrong
// (a bad level, size, stride or maxval, a malformed image); or the system
// failed (memory, an open, a read or a write).
#define EDGEBOOST_OK 0
#define EDGEBOOST_INVALID 1
#define EDGEBOOST_SYSTEM 2

// Room for every reason but one that names a long path, which is cut to the
// room given.
#define EDGEBOOST_REASON_SIZE 512

// Enhances an image in memory at the level (1 to 9) into the caller's output.
// Samples are sample_size bytes each: 1 (unsigned char) or 2 (uint16_t, in
// the machine's byte order), from 0 to maxval, which is 1 to 255 or 1 to 65535
// as they allow. Row r of the input starts at in + r * in_stride bytes, and of
// the output at out + r * out_stride; each stride is at least width *
// sample_size, and for 2-byte samples even, as the addresses are. width and
// height are at least 1. The output may be the input itself, the same address
// and stride, and enhances it in place; no other overlap is taken. A sample
// above maxval fails, and nothing is written then. Returns EDGEBOOST_OK, or
// EDGEBOOST_INVALID with the reason for the argument, EDGEBOOST_SYSTEM where
// memory for four rows cannot be had; a reason is written to reason, cut to
// reason_size bytes, where reason is not NULL.
int edgeboost_enhance(const void* in, ptrdiff_t in_stride, void* out, ptrdiff_t out_stride, int width, int height,
                      int sample_size, unsigned maxval, int level, char* reason, size_t reason_size);

// Enhances every PGM image of the stream in at the level (1 to 9) to the
// stream out, raw PGM with each image's width, height and maxval, as the
// edgeboost tool does: each row goes out as soon as it is made. Reads and
// writes through the graymap library, then closes both streams with its
// pm_close, whatever happened; a stream that the graymap library has met
// must be closed with it. Returns EDGEBOOST_OK; EDGEBOOST_INVALID for a bad
// level or input that is no PGM image (the rows made before the failure
// stay written); or EDGEBOOST_SYSTEM where a read, a write or memory fails;
// the reason is graymap's message, as "graymap: in.pgm: input ends in row 3
// of 40". The calling thread's graymap failure handler is set for the call
// and put back after it.
int edgeboost_enhance_stream(FILE* in, FILE* out, int level, char* reason, size_t reason_size);

// The same for files named: source read, destination made anew ("-" is
// standard input or output). A file that cannot be opened fails with
// EDGEBOOST_SYSTEM, naming it.
int edgeboost_enhance_file(const char* source, const char* destination, int level, char* reason, size_t reason_size);

#ifdef __cplusplus
}
#endif
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
