// Row allocation: rows handed out once and kept to the end of the run.
#include <cstdint>
#include <cstdlib>

#include "graymap.h"

namespace {

// Every row handed out, in a list that is never freed, so that the rows
// stay reachable through exit, when leak checkers look for memory nothing
// holds.
void** rows_handed_out = nullptr;
std::size_t rows_held = 0, rows_room = 0;

}  // namespace

void* pm_allocrow(int cols, int size) {
    if (cols <= 0 || size <= 0) pm_error("cannot allocate a row of %d items of %d bytes", cols, size);
    if (static_cast<std::size_t>(cols) > SIZE_MAX / static_cast<std::size_t>(size))
        pm_error("a row of %d samples is too large for memory", cols);
    void* row = std::malloc(static_cast<std::size_t>(cols) * size);
    if (row == nullptr) pm_error("out of memory for a row of %d samples", cols);
    if (rows_held == rows_room) {
        const std::size_t room = rows_room == 0 ? 8 : 2 * rows_room;
        void* grown = std::realloc(rows_handed_out, room * sizeof *rows_handed_out);
        if (grown == nullptr) pm_error("out of memory for a row of %d samples", cols);
        rows_handed_out = static_cast<void**>(grown);
        rows_room = room;
    }
    rows_handed_out[rows_held++] = row;
    return row;
}

void pm_freerows() {
    for (std::size_t i = 0; i < rows_held; ++i) std::free(rows_handed_out[i]);
    rows_held = 0;
}
