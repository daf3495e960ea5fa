// The enhancement pass: the row window moving down the image, each row read,
// enhanced by the row form and written as soon as it is complete.
#include "pass.h"

#include <utility>

#include "pixel_rule.h"

namespace edgeboost_internal {

const gray* enhance_all_but_last_row(FILE* input, FILE* output, int level, const RowForm& form, ImagePass& pass) {
    // Header in, row window and output row allocated once, header out.
    int width, height, format;
    gray maxval;
    pgm_readpgminit(input, &width, &height, &maxval, &format);
    pass.width = width;
    pass.maxval = maxval;
    for (gray*& row : pass.window) row = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    pgm_writepgminit(output, width, height, maxval, 0);
    gray* out = pass.out = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    gray *previous = pass.window[0], *current = pass.window[1], *next = pass.window[2];
    // The rule's weight and complement, and the form's arithmetic for this
    // level and maxval, chosen once for every row.
    const RowPlan plan = plan_rows(form, level, maxval);

    // The first row passes through unchanged.
    pgm_readpgmrow(input, current, width, maxval, format);
    pgm_writepgmrow(output, current, width, maxval, 0);
    if (height == 1) return nullptr;
    pgm_readpgmrow(input, next, width, maxval, format);

    // Each interior row is enhanced once the row below it is in; the window
    // moves down by exchanging references, never by copying samples.
    for (int r = 1; r < height - 1; ++r) {
        std::swap(previous, current);
        std::swap(current, next);
        pgm_readpgmrow(input, next, width, maxval, format);
        out[0] = current[0];
        plan.function(previous, current, next, out, width, plan);
        out[width - 1] = current[width - 1];
        pgm_writepgmrow(output, out, width, maxval, 0);
    }
    return next;
}

void enhance_image(FILE* input, int level) { enhance_stream(input, stdout, level, fastest_row_form()); }

void enhance_stream(FILE* input, FILE* output, int level, const RowForm& form) {
    ImagePass pass;
    const gray* last = enhance_all_but_last_row(input, output, level, form, pass);
    // The last row passes through unchanged; the input is closed first.
    pm_close(input);
    if (last != nullptr) pgm_writepgmrow(output, last, pass.width, pass.maxval, 0);
    pm_close(output);
}

}  // namespace edgeboost_internal
