// The row computation of the enhancement: the pixel rule over the interior
// of one row. Besides the plain loop over enhance_pixel there are forms for
// the x86 vector units, chosen at run time, and for ARM64's NEON. Each gives
// exactly the samples of the plain loop. For samples up to 255 every vector
// form computes in single precision, which provably decides the sample there
// (at levels 2 and 6 once each half is moved to the side the rule takes).
// Above 255 the SSE2 and NEON forms perform the rule's IEEE double
// operations in its order, several lanes at a time; the AVX2 and AVX-512
// forms compute without division where that provably gives the same sample,
// and with the rule's operations elsewhere.
#ifndef EDGEBOOST_ROW_KERNELS_H
#define EDGEBOOST_ROW_KERNELS_H

#include "graymap.h"

// Computes out[1 .. width - 2] from the rows above, at and below it, all
// width samples long, with samples up to GRAYMAP_MAX_MAXVAL. The first and
// last samples of out are left alone.
//
// What every form assumes, as the proofs of the fast ones do: weight and
// complement are those of one of the nine levels (level_weight and
// weight_complement of 1 to 9), for which alone single precision is proved
// to decide the sample; and the floating-point environment is the default
// one, rounding to nearest. The rule's own double operations round by the
// current mode, as the plain loop's do, and the SSE2 and AVX2 forms' last
// conversion to integers rounds by it too (the AVX-512 and NEON forms name
// the rounding in their instructions). Nothing in this program changes the
// mode; a caller that does must set it back before a row is computed.
typedef void (*RowFunction)(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                            gray maxval, float weight, float complement);

// One form of the row computation.
struct RowForm {
    const char* name;      // how the tests, rule_proof and row_bench name it
    RowFunction function;  // null where this build has no such form
    bool (*cpu_runs_it)();
};

// Every form, the plain loop first and the rest slowest first: the tool
// runs the last one this CPU runs, and the tests, the proof and the
// benchmark take every form from here. Adding a form is an entry here, in
// its place by row_bench's figures, and its kernel.
extern const RowForm ROW_FORMS[];
extern const int ROW_FORM_COUNT;

// The form's function where this build has it and this CPU runs it, else
// null.
RowFunction row_function(const RowForm& form);

// The plain loop over the rule, which every other form must equal.
RowFunction plain_row_function();

// The form of the last entry of ROW_FORMS this CPU runs.
RowFunction fastest_row_function();

#endif
