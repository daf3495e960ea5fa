// The plain reader's fast path: many decimal samples at once, from text
// that holds only digits and white space. It takes the common case only and
// leaves every other to the reader's loop, which alone reads comments,
// names errors and handles the end of its buffer; so what it takes is read
// exactly as that loop would read it.
#ifndef GRAYMAP_PLAIN_SAMPLES_H
#define GRAYMAP_PLAIN_SAMPLES_H

#include <cstddef>

#include "graymap.h"

// Reads up to wanted samples from text[0 .. length - 1], which must not
// start inside a number (text[-1] is no digit). A sample is taken only when
// it has at most PLAIN_FAST_DIGITS digits, is at most maxval and is followed
// by white space; it stops before anything else, and a few dozen bytes
// short of the end of the text, which it may look at but never past.
// Returns the count of samples stored in row and sets *consumed to where
// the loop goes on: just past the last digit taken, or past white space
// only.
std::size_t samples_from_text(const char* text, std::size_t length, gray* row, std::size_t wanted, gray maxval,
                              std::size_t* consumed);

// The x86 features a form may be built for, as bits.
enum : unsigned { CPU_AVX512F = 1, CPU_AVX512BW = 2, CPU_POPCNT = 4, CPU_LZCNT = 8, CPU_BMI = 16 };

// The features this CPU has, and that the system saves the registers of.
unsigned cpu_features();

// The forms of samples_from_text that a CPU with the given features runs,
// from index 0 up to the first null, the last of them the fastest, which
// samples_from_text uses; so that tests hold every form to the same
// results, and can tell which forms other CPUs would run.
typedef std::size_t (*TextToSamples)(const char* text, std::size_t length, gray* row, std::size_t wanted,
                                     gray maxval, std::size_t* consumed);
TextToSamples plain_text_form(int index, unsigned features = cpu_features());

// Eight digits fill one 64-bit word, and hold every sample up to 65535 with
// leading zeros to spare; longer numbers go the slow way.
constexpr std::size_t PLAIN_FAST_DIGITS = 8;

#endif
