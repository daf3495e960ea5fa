// The row computation alone, per form, maxval and level, in time a
// pixel; levels 2 and 6 are those whose 8-bit rows take the nudged single
// precision, and level 6 the one whose 16-bit rows most often need the
// rule's own arithmetic in the AVX2 and AVX-512 forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pixel_rule.h"
#include "row_kernels.h"

namespace {

constexpr int WIDTH = 8000;

void row_computation(benchmark::State& state, const RowForm* form, gray maxval) {
    const RowFunction enhance_row = row_function(*form);
    if (enhance_row == nullptr) {
        state.SkipWithError("this CPU cannot run this form");
        return;
    }
    // A smooth ramp plus a little pseudo-random noise, like a photo's rows.
    std::vector<gray> rows[3];
    std::uint32_t seed = 12345;
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < WIDTH; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint64_t ramp = static_cast<std::uint64_t>(x) * maxval / WIDTH;
            rows[r].push_back(static_cast<gray>((ramp * 7 / 8) + (seed >> 16) % (maxval / 8 + 1)));
        }
    std::vector<gray> out(WIDTH);
    const float weight = level_weight(static_cast<int>(state.range(0)));
    const float complement = weight_complement(weight);
    for (auto _ : state) {
        enhance_row(rows[0].data(), rows[1].data(), rows[2].data(), out.data(), WIDTH, maxval, weight, complement);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Seconds a pixel, shown with the unit's prefix: "time/pixel=102.967p"
    // is 102.967 picoseconds.
    state.counters["time/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * (WIDTH - 2),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_all() {
    for (int i = 0; i < ROW_FORM_COUNT; ++i)
        for (gray maxval : {255u, 65535u}) {
            const std::string name = std::string("row/") + ROW_FORMS[i].name + "/maxval:" + std::to_string(maxval);
            benchmark::RegisterBenchmark(name.c_str(), row_computation, &ROW_FORMS[i], maxval)
                ->ArgName("level")
                ->Arg(1)
                ->Arg(2)
                ->Arg(5)
                ->Arg(6)
                ->Arg(9);
        }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
