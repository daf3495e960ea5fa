// One sample of an image, for the rule and the row forms: the graymap
// library's own type (gray, in graymap.h), without the library's streams.
// Where both are seen, as in the pass, the compiler holds them to be the
// same type.
#ifndef EDGEBOOST_SAMPLE_H
#define EDGEBOOST_SAMPLE_H

#include <cstdint>

typedef std::uint32_t gray;

#endif
