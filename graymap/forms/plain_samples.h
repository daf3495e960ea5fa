// The plain reader's fast path: many decimal samples at once, from text
// that holds only digits and white space. It takes the common case only and
// leaves every other to the reader's loop, which alone reads comments,
// names errors and handles the end of its buffer; so what it takes is read
// exactly as that loop would read it. Each form (the baseline, SSE2, AVX-512) stands in
// PLAIN_TEXT_FORMS, which samples_from_text, the tests and the fuzzer take.
#ifndef GRAYMAP_PLAIN_SAMPLES_H
#define GRAYMAP_PLAIN_SAMPLES_H

#include <cstddef>

#include "cpu_features.h"
#include "graymap.h"

namespace graymap_internal {

// Reads up to wanted samples from text[0 .. length - 1], which must not
// start inside a number (text[-1] is no digit). A sample is taken only when
// it has at most PLAIN_FAST_DIGITS digits, is at most maxval and is followed
// by white space; it stops before anything else, and a few dozen bytes
// short of the end of the text, which it may look at but never past.
// Returns the count of samples stored in row and sets *consumed to where
// the loop goes on: just past the last digit taken, or past white space
// only.
typedef std::size_t (*TextToSamples)(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                                     std::size_t* consumed);

// Eight digits fill one 64-bit word, and hold every sample up to 65535 with
// leading zeros to spare; longer numbers go the slow way.
constexpr std::size_t PLAIN_FAST_DIGITS = 8;

// A form's function.
struct PlainTextFunctions {
    TextToSamples samples_from_text;
};
typedef FastForm<PlainTextFunctions> PlainTextForm;

// The baseline first, which takes nothing and leaves every sample to the
// reader's loop, then the vector forms, slowest first.
extern const PlainTextForm PLAIN_TEXT_FORMS[];
extern const int PLAIN_TEXT_FORM_COUNT;

// The fastest form's function, for this processor.
std::size_t samples_from_text(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                              std::size_t* consumed);

}  // namespace graymap_internal

#endif
