// Every fast form of every family alone, in time a sample: the row
// computation per form, maxval and level; raw samples to rows and back per
// form and sample size; plain text to samples per form. Of the 8-bit rows,
// level 9's need no division and level 6's one more comparison; of the
// 16-bit rows, level 6's most often need the rule's own arithmetic in the
// AVX2 and AVX-512 forms. A form this processor cannot run is reported as
// an error and skipped.
//
// usage: forms_bench [--benchmark_filter=row/avx2/]   (Google Benchmark's flags)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixel_rule.h"
#include "plain_samples.h"
#include "raw_samples.h"
#include "rows.h"

using namespace edgeboost_internal;
using namespace graymap_internal;

namespace {

constexpr int WIDTH = 8000;

// A smooth ramp plus a little pseudo-random noise, like a photo's row.
std::vector<gray> photo_row(gray maxval, std::uint32_t seed) {
    std::vector<gray> row;
    for (int x = 0; x < WIDTH; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint64_t ramp = static_cast<std::uint64_t>(x) * maxval / WIDTH;
        row.push_back(static_cast<gray>((ramp * 7 / 8) + (seed >> 16) % (maxval / 8 + 1)));
    }
    return row;
}

// Seconds a sample, shown with the unit's prefix: "time/sample=102.967p"
// is 102.967 picoseconds.
void count_samples(benchmark::State& state, std::size_t samples_a_round) {
    state.counters["time/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * samples_a_round,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void row_computation(benchmark::State& state, const RowForm* form, gray maxval) {
    if (!form_runs(*form)) return state.SkipWithError("this processor cannot run this form");
    const std::vector<gray> rows[3] = {photo_row(maxval, 1), photo_row(maxval, 2), photo_row(maxval, 3)};
    std::vector<gray> out(WIDTH);
    const RowPlan plan = plan_rows(*form, static_cast<int>(state.range(0)), maxval);
    for (auto _ : state) {
        plan.function(rows[0].data(), rows[1].data(), rows[2].data(), out.data(), WIDTH, plan);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    count_samples(state, WIDTH - 2);
}

void raw_samples(benchmark::State& state, const RawSampleForm* form, int bytes_per_sample, bool to_bytes) {
    if (!form_runs(*form)) return state.SkipWithError("this processor cannot run this form");
    std::vector<gray> row = photo_row(bytes_per_sample == 1 ? 255 : 65535, 4);
    std::vector<unsigned char> bytes(WIDTH * bytes_per_sample);
    const gray maxval = bytes_per_sample == 1 ? 200 : 60000;
    for (auto _ : state) {
        if (to_bytes)
            benchmark::DoNotOptimize(
                form->functions->to_bytes(row.data(), bytes.data(), WIDTH, bytes_per_sample, 65535));
        else
            benchmark::DoNotOptimize(
                form->functions->from_bytes(bytes.data(), row.data(), WIDTH, bytes_per_sample, maxval));
        benchmark::ClobberMemory();
    }
    count_samples(state, WIDTH);
}

void plain_text(benchmark::State& state, const PlainTextForm* form) {
    if (!form_runs(*form)) return state.SkipWithError("this processor cannot run this form");
    std::string text = " ";
    for (gray v : photo_row(255, 5)) text += std::to_string(v) + (text.size() % 70 < 4 ? "\n" : " ");
    std::vector<gray> row(WIDTH);
    std::size_t consumed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            form->functions->samples_from_text(text.data() + 1, text.size() - 1, row.data(), WIDTH, 255, &consumed));
        benchmark::ClobberMemory();
    }
    count_samples(state, WIDTH);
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
    for (int i = 0; i < RAW_SAMPLE_FORM_COUNT; ++i)
        for (int bytes : {1, 2})
            for (bool to_bytes : {false, true}) {
                const std::string name = std::string("raw/") + RAW_SAMPLE_FORMS[i].name + "/" +
                                         (to_bytes ? "to" : "from") + "_bytes/bytes:" + std::to_string(bytes);
                benchmark::RegisterBenchmark(name.c_str(), raw_samples, &RAW_SAMPLE_FORMS[i], bytes, to_bytes);
            }
    for (int i = 0; i < PLAIN_TEXT_FORM_COUNT; ++i)
        benchmark::RegisterBenchmark((std::string("plain/") + PLAIN_TEXT_FORMS[i].name).c_str(), plain_text,
                                     &PLAIN_TEXT_FORMS[i]);
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
