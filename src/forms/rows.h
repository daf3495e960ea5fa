// The row computation: the pixel rule over the interior of one row, as the
// plain loop over enhance_pixel and as a form for each vector unit. Every
// form stands in ROW_FORMS, which the pass, the tests, rule_proof and
// forms_bench all take, and each gives exactly the plain loop's samples.
#ifndef EDGEBOOST_ROWS_H
#define EDGEBOOST_ROWS_H

#include "cpu_features.h"
#include "graymap.h"

// Computes out[1 .. width - 2] from the rows above, at and below it, all
// width samples long, each sample at most maxval (at most
// GRAYMAP_MAX_MAXVAL). The first and last samples of out are left alone.
// weight and complement are those of one of the nine levels (level_weight
// and weight_complement of 1 to 9), and the floating-point environment is
// the default one, rounding to nearest: the forms' arithmetic is proved for
// those alone. Nothing in this program changes the rounding mode.
typedef void (*RowFunction)(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                            gray maxval, float weight, float complement);

// One form of the row computation: how the tests, rule_proof and forms_bench
// name it, its function (null where this build has no such form), and the
// processor features it needs (cpu_features.h).
struct RowForm {
    const char* name;
    RowFunction function;
    unsigned needs;
};

// The plain loop first, then the vector forms, slowest first: the pass runs
// the last one the processor runs. Adding a form is its kernel, in a file
// of its own, and an entry here in its place by forms_bench's figures.
extern const RowForm ROW_FORMS[];
extern const int ROW_FORM_COUNT;

// The form's function where this build has it and a processor with these
// features runs it, else null.
RowFunction row_function(const RowForm& form, unsigned features = cpu_features());

// The plain loop over the rule, which every other form must equal.
RowFunction plain_row_function();

// The function of the last entry of ROW_FORMS that a processor with these
// features runs.
RowFunction fastest_row_function(unsigned features = cpu_features());

#endif
