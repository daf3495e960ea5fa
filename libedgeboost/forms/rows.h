// The row computation: the pixel rule over the interior of one row, as the
// plain loop over enhance_pixel, the baseline, and as a form for each vector
// unit. Every form stands in ROW_FORMS, which the pass, the tests,
// rule_proof and forms_bench all take, and each gives exactly the plain
// loop's samples.
#ifndef EDGEBOOST_ROWS_H
#define EDGEBOOST_ROWS_H

#include "cpu_features.h"
#include "row_arithmetic.h"
#include "sample.h"

namespace edgeboost_internal {

struct RowPlan;

// Computes out[1 .. width - 2] from the rows above, at and below it, all
// width samples long, each sample at most the plan's maxval, by the plan
// made for the image. The first and last samples of out are left alone.
// The floating-point environment is the default one, rounding to nearest:
// the forms' arithmetic is proved for that alone, and nothing in this
// program changes the rounding mode.
typedef void RowKernel(const gray* previous, const gray* current, const gray* next, gray* out, int width,
                       const RowPlan& plan);
typedef RowKernel* RowFunction;

// A row form's functions: one for each kind of arithmetic a row may be
// computed in (row_arithmetic.h), which the plan chooses among by the
// image's maxval and the level. The baseline's four are the plain loop.
struct RowFunctions {
    RowFunction large;       // samples above 255
    RowFunction whole;       // samples up to 255 at level 9
    RowFunction divided;     // samples up to 255 at levels 1 to 5, 7 and 8
    RowFunction divided_up;  // samples up to 255 at level 6
};
typedef graymap_internal::FastForm<RowFunctions> RowForm;

// The baseline first, then the vector forms, slowest first: the pass runs
// the last one the processor runs. Adding a form is its kernels, in a file
// of its own, and an entry here in its place by forms_bench's figures.
extern const RowForm ROW_FORMS[];
extern const int ROW_FORM_COUNT;

// What every row of one image is computed with, made once from the level
// (1 to 9) and the image's maxval before the first row: the rule's weight
// and complement, the constants of each kind of arithmetic, and the form's
// function for them.
struct RowPlan {
    gray maxval;
    float weight, complement;  // level_weight(level) and weight_complement of it
    SmallQuotient small;       // samples up to 255, at every level but 9
    LargeEstimate large;       // samples above 255, in the AVX2 and AVX-512 forms
    RowFunction function;
};

// The plan for the form at a level from 1 to 9, for an image of that
// maxval (at most GRAYMAP_MAX_MAXVAL).
RowPlan plan_rows(const RowForm& form, int level, gray maxval);

// The row computation's baseline, the plain loop over the rule, which every
// other form must equal, and the fastest form a processor with these
// features runs.
inline const RowForm& baseline_row_form() { return ROW_FORMS[0]; }
inline const RowForm& fastest_row_form(unsigned features = graymap_internal::cpu_features()) {
    return graymap_internal::fastest_form(ROW_FORMS, ROW_FORM_COUNT, features);
}

}  // namespace edgeboost_internal

#endif
