// The enhancement pass: reads one PGM image from a stream and writes the
// edge-enhanced image to standard output, holding four rows at a time.
#ifndef EDGEBOOST_ENHANCE_H
#define EDGEBOOST_ENHANCE_H

#include <cstdio>

#include "graymap.h"
#include "rows.h"

// Streams the image on input through the pixel rule at the given level (1
// to 9) to standard output, then closes both streams. The output header
// goes out before the first row is read and each row as soon as it is
// complete. Any failure ends the run inside the graymap layer.
void enhance_image(FILE* input, int level);

// The same pass with another output stream in place of standard output,
// and the given row form in place of the fastest one this processor runs.
void enhance_stream(FILE* input, FILE* output, int level, const RowForm& form);

#endif
