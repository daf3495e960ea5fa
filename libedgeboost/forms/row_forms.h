// What the row forms share: the plain columns every vector form ends a row
// with.
#ifndef EDGEBOOST_ROW_FORMS_H
#define EDGEBOOST_ROW_FORMS_H

#include "pixel_rule.h"
#include "rows.h"

namespace edgeboost_internal {

// The rule, column by column, for out[from .. to - 1]: the plain loop, and
// the tail of every vector form.
void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   const RowPlan& plan);

}  // namespace edgeboost_internal

#endif
