// The enhancement pass over a PGM stream: reads one image and writes the
// edge-enhanced image, holding four rows at a time. The tool runs it on
// one image; the library's stream call on every image of a stream.
#ifndef EDGEBOOST_PASS_H
#define EDGEBOOST_PASS_H

#include <cstdio>

#include "graymap.h"
#include "rows.h"

namespace edgeboost_internal {

// One image's pass: its width and maxval, and its four rows, the window
// of three input rows and the output row, had from pm_allocrow.
struct ImagePass {
    int width;
    gray maxval;
    gray* window[3];
    gray* out;
};

// Reads the next image's header on input and writes its header on output,
// then every row but the last, each enhanced at the level (1 to 9) by the
// row form and written as soon as it is complete; the rows it had are left
// in pass, to be released by the caller. Returns the last row, read and
// not yet written, for the caller to write; or null where the image is
// complete, an image of one row, which goes out as it came: reading a
// second row would fail on a valid image, or take the bytes of whatever
// follows it. Any failure ends in the graymap layer.
const gray* enhance_all_but_last_row(FILE* input, FILE* output, int level, const RowForm& form, ImagePass& pass);

// The tool's run: the one image on input, at the level, to standard output
// by the fastest form this processor runs; the input is closed before the
// last row goes out, and standard output after it. The output header goes
// out before the first row is read and each row as soon as it is complete.
void enhance_image(FILE* input, int level);

// The same pass with another output stream in place of standard output,
// and the given row form in place of the fastest one.
void enhance_stream(FILE* input, FILE* output, int level, const RowForm& form);

}  // namespace edgeboost_internal

#endif
