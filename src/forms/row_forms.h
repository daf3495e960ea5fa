// What the row forms share: the plain columns every vector form ends a row
// with, and each form's kernels, one for each kind of arithmetic, which the
// table in rows.cpp names.
#ifndef EDGEBOOST_ROW_FORMS_H
#define EDGEBOOST_ROW_FORMS_H

#include "pixel_rule.h"
#include "rows.h"

// The rule, column by column, for out[from .. to - 1]: the plain loop, and
// the tail of every vector form.
void plain_columns(const gray* previous, const gray* current, const gray* next, gray* out, int from, int to,
                   const RowPlan& plan);

// Each vector form's kernels, where the build has it.
#if defined(CPU_X86)
RowKernel sse2_large_row, sse2_whole_row, sse2_divided_row, sse2_divided_up_row;
RowKernel avx2_large_row, avx2_whole_row, avx2_divided_row, avx2_divided_up_row;
RowKernel avx512_large_row, avx512_whole_row, avx512_divided_row, avx512_divided_up_row;
#endif
#if defined(CPU_ARM64)
RowKernel neon_large_row, neon_whole_row, neon_divided_row, neon_divided_up_row;
#endif

#endif
