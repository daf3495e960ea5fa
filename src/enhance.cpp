// The enhancement pass: the row window moving down the image, each row read,
// enhanced by the row form and written as soon as it is complete.
#include "enhance.h"

#include <utility>

#include "pixel_rule.h"

void enhance_image(FILE* input, int level) { enhance_stream(input, stdout, level, fastest_row_form()); }

void enhance_stream(FILE* input, FILE* output, int level, const RowForm& form) {
    // Header in, row window and output row allocated once, header out.
    int width, height, format;
    gray maxval;
    pgm_readpgminit(input, &width, &height, &maxval, &format);
    gray* previous = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    gray* current = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    gray* next = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    pgm_writepgminit(output, width, height, maxval, 0);
    gray* out = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    // The rule's weight and complement, and the form's arithmetic for this
    // level and maxval, chosen once for every row.
    const RowPlan plan = plan_rows(form, level, maxval);

    // The first row passes through unchanged. An image of one row is then
    // complete: reading a second row would fail on a valid image, or take
    // the bytes of whatever follows it in the stream.
    pgm_readpgmrow(input, current, width, maxval, format);
    pgm_writepgmrow(output, current, width, maxval, 0);
    if (height == 1) {
        pm_close(input);
        pm_close(output);
        return;
    }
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

    // The last row passes through unchanged; the input is closed first.
    pm_close(input);
    pgm_writepgmrow(output, next, width, maxval, 0);
    pm_close(output);
}
