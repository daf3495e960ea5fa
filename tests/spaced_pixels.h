// Rows in which each tested pixel has eight neighbours of its own, for
// checking a row form pixel by pixel: pixel k sits at column 3k + 1 of the
// middle row and its neighbours fill columns 3k to 3k + 2, so any centre
// and any reachable sum can be set independently.
#ifndef EDGEBOOST_SPACED_PIXELS_H
#define EDGEBOOST_SPACED_PIXELS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rows.h"

namespace edgeboost_internal {

struct SpacedPixels {
    std::vector<gray> rows[3];
    std::vector<gray> out;
    int count = 0;

    explicit SpacedPixels(int n) : count(n) {
        for (auto& row : rows) row.assign(3 * static_cast<std::size_t>(n), 0);
        out.assign(3 * static_cast<std::size_t>(n), 0);
    }
    int width() const { return 3 * count; }

    // Sets pixel k to centre v with neighbours summing to sum - v, each
    // neighbour at most maxval.
    void place(int k, gray v, std::int32_t sum, gray maxval) {
        std::uint32_t rest = static_cast<std::uint32_t>(sum) - v;
        const int x = 3 * k + 1;
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dy == 1 && dx == 0) continue;
                const gray take = std::min<std::uint32_t>(rest, maxval);
                rows[dy][x + dx] = take;
                rest -= take;
            }
        rows[1][x] = v;
    }
    // Changes the centre of pixel k and keeps its neighbours.
    void set_centre(int k, gray v) { rows[1][3 * k + 1] = v; }
    gray centre(int k) const { return rows[1][3 * k + 1]; }
    std::int32_t sum(int k) const {
        std::int32_t s = 0;
        for (const auto& row : rows) s += static_cast<std::int32_t>(row[3 * k] + row[3 * k + 1] + row[3 * k + 2]);
        return s;
    }
    void run(const RowPlan& plan) {
        plan.function(rows[0].data(), rows[1].data(), rows[2].data(), out.data(), width(), plan);
    }
    gray result(int k) const { return out[3 * k + 1]; }
};

// Every form this processor runs, the baseline included.
inline std::vector<const RowForm*> runnable_forms() {
    std::vector<const RowForm*> forms;
    for (int i = 0; i < ROW_FORM_COUNT; ++i)
        if (form_runs(ROW_FORMS[i])) forms.push_back(&ROW_FORMS[i]);
    return forms;
}

}  // namespace edgeboost_internal

#endif
